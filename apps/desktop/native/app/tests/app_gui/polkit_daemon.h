// The system's own polkit daemon for one test, on a private system bus, with the application's
// action registered, and a monitor on that bus that sees every CheckAuthorization asked of it.
// polkitd reads its actions only from a fixed system folder, so it runs in a mount namespace of
// its own in which a folder holding the application's action file is mounted over that folder;
// nothing outside the namespace changes. That needs root and the right to make mount namespaces:
// without them started() is false. polkitd authorizes root for every registered action before
// any rule is read, so under root it always allows: a refusal cannot be shown here.
#pragma once

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/xvfb_display.h"

extern char** environ;

namespace tarnwick::desktop::e2e {

class PolkitDaemon {
 public:
  static constexpr const char* kProgram = "/usr/lib/polkit-1/polkitd";

  // `policy`: the application's action file.
  explicit PolkitDaemon(const std::filesystem::path& policy) {
    if (::geteuid() != 0 || !std::filesystem::exists(kProgram) || !std::filesystem::exists(policy)) return;
    gchar* made = g_dir_make_tmp("tarnwick-polkit-XXXXXX", nullptr);
    if (!made) return;
    dir_ = made;
    g_free(made);
    // polkitd reads the folders as its own unprivileged user.
    ::chmod(dir_.c_str(), 0755);
    std::filesystem::create_directory(dir_ / "actions");
    ::chmod((dir_ / "actions").c_str(), 0755);
    std::filesystem::copy_file(policy, dir_ / "actions" / policy.filename());
    address_ = "unix:path=" + (dir_ / "system_bus").string();
    std::ofstream(dir_ / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>system</type><listen>"
        << address_
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
           "<allow user=\"*\"/><allow own=\"*\"/><allow send_destination=\"*\"/>"
           "<allow receive_sender=\"*\"/></policy></busconfig>\n";
    bus_ =
        spawn({"dbus-daemon", "--config-file=" + (dir_ / "bus.conf").string(), "--nofork"}, {}, "/dev/null");
    if (bus_ <= 0 || !wait_for_name("org.freedesktop.DBus", bus_)) return;
    const std::string mount =
        "mount --bind \"$1\" /usr/share/polkit-1/actions && exec " + std::string(kProgram);
    daemon_ = spawn({"unshare", "--mount", "--propagation", "private", "sh", "-c", mount, "sh",
                     (dir_ / "actions").string()},
                    {"DBUS_SYSTEM_BUS_ADDRESS=" + address_}, (dir_ / "polkitd.log").string());
    if (daemon_ <= 0 || !wait_for_name("org.freedesktop.PolicyKit1", daemon_)) return;
    monitor_ = spawn(
        {"dbus-monitor", "--address", address_,
         "type='method_call',interface='org.freedesktop.PolicyKit1.Authority',member='CheckAuthorization'"},
        {}, (dir_ / "monitor.log").string());
    // The monitor is in place once the bus has told it its name.
    started_ = monitor_ > 0 &&
               testing::eventually([&] { return monitor_log().find("NameAcquired") != std::string::npos; },
                                   std::chrono::seconds(30));
  }
  ~PolkitDaemon() {
    for (pid_t pid : {monitor_, daemon_, bus_}) {
      if (pid > 0) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
      }
    }
    if (!dir_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(dir_, ignored);
    }
  }
  PolkitDaemon(const PolkitDaemon&) = delete;
  PolkitDaemon& operator=(const PolkitDaemon&) = delete;

  bool started() const { return started_; }
  // DBUS_SYSTEM_BUS_ADDRESS for the programs that ask it.
  const std::string& bus_address() const { return address_; }

  // How many times polkitd was asked about `action` so far.
  std::size_t checks(const std::string& action) const {
    const std::string log = monitor_log(), quoted = "string \"" + action + "\"";
    std::size_t count = 0;
    for (std::size_t at = 0; (at = log.find(quoted, at)) != std::string::npos; at += quoted.size()) ++count;
    return count;
  }
  std::string daemon_log() const { return read(dir_ / "polkitd.log"); }

 private:
  std::string monitor_log() const { return read(dir_ / "monitor.log"); }
  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  static pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& extra_env,
                     const std::string& output) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      if (std::string_view(*e).rfind("DBUS_SYSTEM_BUS_ADDRESS=", 0) != 0) env.emplace_back(*e);
    }
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  // Waits up to 30 s for `name` on the private bus while `owner` runs.
  bool wait_for_name(const char* name, pid_t owner) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (::waitpid(owner, nullptr, WNOHANG) == owner) return false;
      GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
          address_.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      bool owned = false;
      if (connection) {
        GVariant* reply =
            g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                        "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                        G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (reply) {
          gboolean has = FALSE;
          g_variant_get(reply, "(b)", &has);
          g_variant_unref(reply);
          owned = has;
        }
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
      }
      if (owned) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  std::filesystem::path dir_;
  std::string address_;
  pid_t bus_ = -1;
  pid_t daemon_ = -1;
  pid_t monitor_ = -1;
  bool started_ = false;
};

}  // namespace tarnwick::desktop::e2e
