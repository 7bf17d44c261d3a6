// A private D-Bus daemon for one test process, and a gnome-keyring daemon on it. Header-only,
// like the Xvfb helper, so that only tests that use it need GIO.
#pragma once

#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace tarnwick::testing {

// The bus lives exactly as long as this object, so declare it before whatever talks to it.
// Starting it also points the process's DBUS_SESSION_BUS_ADDRESS at the private daemon.
class PrivateBus {
 public:
  PrivateBus() : bus_(g_test_dbus_new(G_TEST_DBUS_NONE)) { g_test_dbus_up(bus_); }
  ~PrivateBus() {
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  std::string address() const { return g_test_dbus_get_bus_address(bus_); }

  // Waits for a well-known name to get an owner; false after a minute.
  bool wait_for_name(const char* name) const {
    // Opens a connection of its own instead of GLib's shared session one. The message-bus flag
    // makes GLib send the Hello call, which a bus demands before it accepts other calls.
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!connection) return false;
    bool owned = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!owned && std::chrono::steady_clock::now() < deadline) {
      // A failed call gives no reply and counts as not owned yet, so it is tried again after the
      // pause.
      GVariant* reply = g_dbus_connection_call_sync(
          connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
          g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (reply) {
        gboolean has = FALSE;
        g_variant_get(reply, "(b)", &has);
        g_variant_unref(reply);
        owned = has;
      }
      if (!owned) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    g_object_unref(connection);
    return owned;
  }

 private:
  GTestDBus* bus_;
};

// gnome-keyring's Secret Service component with a fresh login keyring, unlocked, in a
// temporary home folder.
class KeyringDaemon {
 public:
  // Every early return leaves pid_ at 0, which is how started() reports a failure. The daemon
  // stays connected to `bus`, which should therefore outlive this object.
  explicit KeyringDaemon(const PrivateBus& bus) {
    gchar* home = g_dir_make_tmp("tarnwick-keyring-XXXXXX", nullptr);
    if (!home) return;
    home_ = home;
    g_free(home);
    const std::string data = home_ + "/data", runtime = home_ + "/run";
    std::filesystem::create_directories(data);
    std::filesystem::create_directories(runtime);
    // Replaces the permissions with 0700, since a runtime folder must be open to its owner alone.
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);

    // This is the child's whole environment, nothing is inherited, so the user's own keyrings and
    // session bus stay out of reach. envp points into these strings, so they must live until the
    // spawn returns.
    const std::string env[] = {"HOME=" + home_,
                               "XDG_DATA_HOME=" + data,
                               "XDG_RUNTIME_DIR=" + runtime,
                               "XDG_CONFIG_HOME=" + home_ + "/config",
                               "DBUS_SESSION_BUS_ADDRESS=" + bus.address(),
                               "PATH=/usr/bin:/bin"};
    gchar* envp[] = {const_cast<gchar*>(env[0].c_str()),
                     const_cast<gchar*>(env[1].c_str()),
                     const_cast<gchar*>(env[2].c_str()),
                     const_cast<gchar*>(env[3].c_str()),
                     const_cast<gchar*>(env[4].c_str()),
                     const_cast<gchar*>(env[5].c_str()),
                     nullptr};
    gchar* argv[] = {const_cast<gchar*>("gnome-keyring-daemon"), const_cast<gchar*>("--foreground"),
                     const_cast<gchar*>("--components=secrets"), const_cast<gchar*>("--unlock"), nullptr};
    gint input = -1;
    // DO_NOT_REAP_CHILD keeps the daemon a direct child, which the later waitpid calls need. The
    // program is looked up in the PATH given above, not the test's own.
    if (!g_spawn_async_with_pipes(
            home_.c_str(), argv, envp,
            static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH_FROM_ENVP | G_SPAWN_DO_NOT_REAP_CHILD |
                                     G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
            nullptr, nullptr, &pid_, &input, nullptr, nullptr, nullptr)) {
      pid_ = 0;
      return;
    }
    // The login keyring's password, read from standard input up to its end.
    const char password[] = "test-keyring";
    // Leaves out the terminating null, which would otherwise become part of the password: the
    // array has 13 bytes and 12 are written.
    const ssize_t written = write(input, password, sizeof password - 1);
    (void)written;
    // Closing the pipe marks the end of the password, so it has to come before the wait below.
    close(input);
    // Owning the name is the sign that the service is up. Without it the child is stopped and
    // reaped here, and pid_ cleared so that the destructor does not signal a number the system may
    // have reused.
    if (!bus.wait_for_name("org.freedesktop.secrets")) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = 0;
    }
  }
  ~KeyringDaemon() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      // Waits for the exit before the folder is removed, so the daemon cannot write into it during
      // the removal.
      waitpid(pid_, nullptr, 0);
    }
    // Runs even when the daemon never started; home_ is empty only if no folder was made. The
    // error_code overload reports a failed removal without throwing from the destructor.
    if (!home_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(home_, ignored);
    }
  }
  KeyringDaemon(const KeyringDaemon&) = delete;
  KeyringDaemon& operator=(const KeyringDaemon&) = delete;

  // Tells how construction ended; a daemon that exits later still counts as started.
  bool started() const { return pid_ > 0; }

 private:
  std::string home_;
  GPid pid_ = 0;
};

}  // namespace tarnwick::testing
