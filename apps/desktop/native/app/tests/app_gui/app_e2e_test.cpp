// The assembled application end to end: the real GTK + WebKitGTK framework on a private Xvfb
// with a window manager, gnome-keyring's Secret Service on a private D-Bus, the X11 clipboard
// driven by xclip, and the pages steered through the test build's driver script: commands
// through the bridge, and the product page through its own controls.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glob.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/tests/app_gui/desktop.h"
#include "shell/tests/updates/loopback_listener.h"
#include "testing/foreign_clipboard_owner.h"

namespace tarnwick::desktop {
namespace {

using namespace e2e;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// GLib's and GTK's own complaints: "(tarnwick:42): GLib-GIO-CRITICAL **: ...", "Gtk-WARNING **".
::testing::Matcher<std::string> no_glib_complaint() {
  return ::testing::Not(::testing::ContainsRegex("(CRITICAL|WARNING) \\*\\*"));
}

// A program run to its end with the test's environment: its exit status and standard error; none
// when it had not ended after `limit` (it is killed then).
struct Ended {
  int status = -1;
  std::string err;
};
std::optional<Ended> run_to_end(const char* program, const std::vector<std::string>& env,
                                std::chrono::seconds limit) {
  int err[2];
  if (::pipe2(err, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<char*> argv = {const_cast<char*>(program), nullptr};
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  const bool spawned = posix_spawn(&pid, program, &actions, nullptr, argv.data(), envp.data()) == 0;
  posix_spawn_file_actions_destroy(&actions);
  ::close(err[1]);
  Ended ended;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool open = spawned;
  while (open) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p = {err[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char chunk[1024];
    const ssize_t n = ::read(err[0], chunk, sizeof chunk);
    if (n <= 0) open = false;
    if (n > 0) ended.err.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(err[0]);
  if (!spawned) return std::nullopt;
  int status = 0;
  if (open) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return std::nullopt;
  }
  if (::waitpid(pid, &status, 0) != pid) return std::nullopt;
  ended.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ended;
}

TEST_F(Desktop, CapturesCopiesBackAndLocksThroughTheBridge) {
  auto app = launch(/*product_page=*/false);
  ASSERT_TRUE(app) << "the driver page came up";

  json status = app->invoke("vault_status");
  EXPECT_EQ(status["value"]["state"], "uninitialized") << text_of(status);

  json created = app->invoke("create_vault", kCreate);
  ASSERT_EQ(created["value"]["state"], "unlocked") << text_of(created);
  EXPECT_TRUE(created["value"]["capturing"].get<bool>());
  EXPECT_TRUE(std::filesystem::exists(home() / "data"));

  std::string first;
  ASSERT_TRUE(copy_until_seen("first text from another program", [&] {
    first = wait_for_entry(*app, "first text from another program", 5s);
    return !first.empty();
  })) << "the first copy was captured";
  copy_with_xclip("second text");
  ASSERT_FALSE(wait_for_entry(*app, "second text").empty()) << "the second copy was captured";

  const json page = app->invoke("history_query", {{"query", ""}});
  ASSERT_TRUE(page.value("ok", false)) << text_of(page);
  ASSERT_EQ(page["value"]["entries"].size(), 2u) << text_of(page);
  EXPECT_EQ(page["value"]["entries"][0]["preview"], "second text") << "newest first";
  const json searched = app->invoke("history_query", {{"query", "another program"}});
  ASSERT_EQ(searched["value"]["entries"].size(), 1u) << text_of(searched);
  EXPECT_EQ(searched["value"]["entries"][0]["id"], first);

  const json copied = app->invoke("copy_entry", {{"id", first}});
  ASSERT_TRUE(copied.value("ok", false)) << text_of(copied);
  EXPECT_EQ(copied["value"], nullptr);
  EXPECT_TRUE(testing::eventually([&] { return clipboard_text() == "first text from another program"; }))
      << "the clipboard holds: " << clipboard_text();
  // The copy back carries the marker that keeps it out of the history: while it is on the
  // clipboard the capture passes over it a few times, and the next copy is recorded after it.
  std::this_thread::sleep_for(1500ms);
  copy_with_xclip("third text");
  ASSERT_FALSE(wait_for_entry(*app, "third text").empty()) << "capture still records";
  const json listed = app->invoke("history_query", {{"query", ""}});
  json previews = json::array();
  for (const auto& entry : listed["value"]["entries"]) previews.push_back(entry["preview"]);
  EXPECT_EQ(previews, json::array({"third text", "second text", "first text from another program"}));

  json locked = app->invoke("lock_vault");
  EXPECT_EQ(locked["value"]["state"], "locked") << text_of(locked);
  EXPECT_EQ(app->invoke("vault_status")["value"]["state"], "locked");
  const json refused = app->invoke("history_query", {{"query", ""}});
  EXPECT_FALSE(refused.value("ok", true)) << text_of(refused);
  EXPECT_EQ(refused["error"]["key"], "error.locked") << text_of(refused);

  app->close_input();
  EXPECT_TRUE(app->wait_exit(std::chrono::seconds(30))) << "the application quits";
  EXPECT_EQ(app->exit_status(), 0);
}

// Starting the program again while it runs: the running one takes the start as a reopen and shows
// its main window, whether that was closed or minimized, and the later start ends at once with
// status 0, before it opens the vault (it would print the vault's start-up line) or a window.
TEST_F(Desktop, ASecondStartBringsTheRunningOneForward) {
  auto app = launch(/*product_page=*/false);
  ASSERT_TRUE(app) << "the driver page came up";
  ASSERT_TRUE(app->invoke("create_vault", kCreate).value("ok", false));
  const std::string main_window = shown_main_window();
  ASSERT_FALSE(main_window.empty());

  struct Away {
    std::string how;
    std::vector<std::string> xdotool;
  };
  const std::vector<Away> aways = {
      // The window manager's close binding: the close request hides main and locks the vault.
      {"closed", {"xdotool", "windowactivate", "--sync", main_window, "key", "alt+F4"}},
      {"minimized", {"xdotool", "windowminimize", "--sync", main_window}},
  };
  for (const auto& away : aways) {
    SCOPED_TRACE(away.how);
    display().run(away.xdotool);
    ASSERT_TRUE(testing::eventually([&] { return !viewable(main_window); })) << "main is out of sight";

    const auto second = run_to_end(TARNWICK_PROGRAM, env(), std::chrono::seconds(60));
    ASSERT_TRUE(second) << "the second start ended by itself";
    EXPECT_EQ(second->status, 0);
    EXPECT_EQ(second->err, "") << "nothing of the vault or the display was opened";
    EXPECT_TRUE(testing::eventually([&] { return viewable(main_window); })) << "main came back";
    EXPECT_EQ(display().run({"xdotool", "search", "--onlyvisible", "--name", "^Tarnwick$"}).output,
              main_window + "\n")
        << "one main window on the screen";
  }
  const json status = app->invoke("vault_status");
  EXPECT_EQ(status["value"]["state"], "locked")
      << "the first instance runs on, its vault locked by the close";

  app->close_input();
  EXPECT_TRUE(app->wait_exit(std::chrono::seconds(30))) << "the application quits";
  EXPECT_EQ(app->exit_status(), 0);
}

// A region of the screen: where a panel is.
struct Area {
  int x = 0, y = 0, width = 0, height = 0;
};

// The largest shown window of a program's class, as xdotool reports its geometry.
std::optional<Area> window_area(const testing::XvfbDisplay& display, const std::string& window_class) {
  const auto found = display.run({"xdotool", "search", "--onlyvisible", "--class", window_class});
  std::optional<Area> largest;
  std::size_t start = 0;
  for (std::size_t end; (end = found.output.find('\n', start)) != std::string::npos; start = end + 1) {
    const auto shell =
        display.run({"xdotool", "getwindowgeometry", "--shell", found.output.substr(start, end - start)})
            .output;
    Area area;
    const std::pair<const char*, int*> fields[] = {
        {"X=", &area.x}, {"Y=", &area.y}, {"WIDTH=", &area.width}, {"HEIGHT=", &area.height}};
    for (const auto& [key, field] : fields) {
      const std::string line = std::string("\n") + key;
      const auto at = ("\n" + shell).find(line);
      if (at != std::string::npos) *field = std::atoi(shell.c_str() + at + line.size() - 1);
    }
    if (!largest || area.width * area.height > largest->width * largest->height) largest = area;
  }
  return largest;
}

// What a screenshot shows in a panel's area: the panel's typical brightness and the box of the
// pixels much lighter than it (the status icon), in screen coordinates.
struct PanelLook {
  double panel_luminance = 0;
  std::optional<Area> light;
};
std::optional<PanelLook> look_at(const std::filesystem::path& screenshot, const Area& panel) {
  GdkPixbuf* shot = gdk_pixbuf_new_from_file(screenshot.c_str(), nullptr);
  if (!shot) return std::nullopt;
  const int channels = gdk_pixbuf_get_n_channels(shot);
  const int stride = gdk_pixbuf_get_rowstride(shot);
  const guchar* pixels = gdk_pixbuf_get_pixels(shot);
  const int x_end = std::min(panel.x + panel.width, gdk_pixbuf_get_width(shot));
  const int y_end = std::min(panel.y + panel.height, gdk_pixbuf_get_height(shot));
  auto luminance = [&](int x, int y) {
    const guchar* p = pixels + y * stride + x * channels;
    return (0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2]) / 255.0;
  };
  std::vector<double> all;
  for (int y = std::max(panel.y, 0); y < y_end; ++y) {
    for (int x = std::max(panel.x, 0); x < x_end; ++x) all.push_back(luminance(x, y));
  }
  if (all.empty()) {
    g_object_unref(shot);
    return std::nullopt;
  }
  std::nth_element(all.begin(), all.begin() + all.size() / 2, all.end());
  PanelLook look{all[all.size() / 2], std::nullopt};
  Area box{INT32_MAX, INT32_MAX, -1, -1};
  for (int y = std::max(panel.y, 0); y < y_end; ++y) {
    for (int x = std::max(panel.x, 0); x < x_end; ++x) {
      if (luminance(x, y) < look.panel_luminance + 0.5) continue;
      box.x = std::min(box.x, x), box.y = std::min(box.y, y);
      box.width = std::max(box.width, x), box.height = std::max(box.height, y);
    }
  }
  g_object_unref(shot);
  if (box.width >= 0) look.light = Area{box.x, box.y, box.width - box.x + 1, box.height - box.y + 1};
  return look;
}

// A tray host on a session bus: the name "org.kde.StatusNotifierWatcher", answering on a thread
// of its own, that records the items registered with it. Made with `host_registered` false, it is
// a watcher that no host has registered with (yet): it shows no item itself.
class TrayHost {
 public:
  explicit TrayHost(const std::string& address, bool host_registered = true)
      : context_(g_main_context_new()), host_registered_(host_registered) {
    static constexpr const char* kInterface =
        "<node><interface name='org.kde.StatusNotifierWatcher'>"
        "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
        "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
        "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
        "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
        "<property name='ProtocolVersion' type='i' access='read'/>"
        "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
        "<signal name='StatusNotifierHostRegistered'/>"
        "<signal name='StatusNotifierHostUnregistered'/>"
        "</interface></node>";
    std::promise<bool> started;
    auto answer = started.get_future();
    thread_ = std::thread([this, address, &started] {
      g_main_context_push_thread_default(context_);
      connection_ = g_dbus_connection_new_for_address_sync(
          address.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kInterface, nullptr);
      static const GDBusInterfaceVTable table = {&TrayHost::call, &TrayHost::property, nullptr, {}};
      bool owned = false;
      if (connection_ && info) {
        g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher", info->interfaces[0], &table,
                                          this, nullptr, nullptr);
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (reply) {
          guint32 result = 0;
          g_variant_get(reply, "(u)", &result);
          g_variant_unref(reply);
          owned = result == 1;
        }
      }
      if (info) g_dbus_node_info_unref(info);
      loop_ = g_main_loop_new(context_, FALSE);
      started.set_value(owned);
      g_main_loop_run(loop_);
      if (connection_) {
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
      }
      g_main_context_pop_thread_default(context_);
    });
    running_ = answer.get();
  }
  ~TrayHost() {
    g_main_context_invoke(
        context_,
        +[](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  TrayHost(const TrayHost&) = delete;
  TrayHost& operator=(const TrayHost&) = delete;

  bool running() const { return running_; }
  // A host registers (or leaves): the property says so, and the watcher's signal tells everyone.
  void set_host_registered(bool registered) {
    host_registered_ = registered;
    g_main_context_invoke(
        context_,
        +[](gpointer data) -> gboolean {
          auto* self = static_cast<TrayHost*>(data);
          g_dbus_connection_emit_signal(
              self->connection_, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
              self->host_registered_ ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered",
              nullptr, nullptr);
          return G_SOURCE_REMOVE;
        },
        this);
  }
  // Waits until an item registered; false after `limit`.
  bool wait_for_item(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return items_ > 0; });
  }

 private:
  static void call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                   GDBusMethodInvocation* invocation, gpointer self) {
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
      auto* host = static_cast<TrayHost*>(self);
      {
        std::lock_guard lock(host->mutex_);
        ++host->items_;
      }
      host->changed_.notify_all();
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  static GVariant* property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                            GError**, gpointer self) {
    if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0)
      return g_variant_new_boolean(static_cast<TrayHost*>(self)->host_registered_.load());
    if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    return g_variant_new_strv(nullptr, 0);
  }

  GMainContext* context_;
  std::atomic<bool> host_registered_;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  std::thread thread_;
  bool running_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  int items_ = 0;
};

// The two kinds of panel tray, each on a dark panel: trayer hosts only the classic XEmbed tray;
// xfce4-panel's status tray is a StatusNotifier host (and an XEmbed tray too, which must then
// stay empty).
enum class Tray { XEmbed, StatusNotifier };

class PanelDesktop : public Desktop {
 protected:
  bool start_panel(Tray tray) {
    if (tray == Tray::XEmbed) {
      return display().start({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                              "--height", "32", "--tint", "0x202020", "--transparent", "true", "--alpha",
                              "0"});
    }
    // The panel and its settings store read their settings from the test's home folder; the
    // private bus starts no services, so the store is started here.
    const auto config = home() / "panel-config";
    const auto channel = config / "xfce4" / "xfconf" / "xfce-perchannel-xml";
    std::filesystem::create_directories(channel);
    std::ofstream(channel / "xfce4-panel.xml") << R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="dark-mode" type="bool" value="true"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="plugin-ids" type="array"><value type="int" value="1"/></property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
)";
    glob_t found{};
    const bool have_store =
        ::glob("/usr/lib/*/xfce4/xfconf/xfconfd", 0, nullptr, &found) == 0 && found.gl_pathc > 0;
    const std::string store = have_store ? found.gl_pathv[0] : "";
    ::globfree(&found);
    // Set for the panel's processes alone (env execs them in place), not for this test process.
    auto in_home = [&](const std::string& program) {
      return display().start(
          {"env", "HOME=" + home().string(), "XDG_CONFIG_HOME=" + config.string(), program});
    };
    return have_store && in_home(store) && in_home("xfce4-panel") &&
           bus().wait_for_name("org.kde.StatusNotifierWatcher");
  }

  // The status item on the panel: it shows on the dark panel (kept as a screenshot for a person to
  // look at), a click opens its menu, and its first item, Open History, brings back the main
  // window that was closed.
  void check_status_item(Tray tray, const std::string& panel_class) {
    ASSERT_TRUE(start_panel(tray)) << panel_class << " started";
    // An empty tray may stay out of sight until it holds an icon.
    std::optional<Area> panel;
    const auto errors = home() / "tarnwick-stderr.txt";
    auto app = launch({}, {}, errors.string());
    ASSERT_TRUE(app) << "the driver page came up";
    const std::string main_window = shown_main_window();
    ASSERT_FALSE(main_window.empty());

    const std::filesystem::path folder = TARNWICK_SCREENSHOT_DIR;
    std::filesystem::create_directories(folder);
    const auto screenshot = folder / ("panel-" + panel_class + ".png");
    std::optional<PanelLook> look;
    const bool shown = testing::eventually([&] {
      // The panel may still grow to take the icon in: its area is asked again each time.
      panel = window_area(display(), panel_class);
      if (!panel) return false;
      display().run({"scrot", "-o", screenshot.string()});
      look = look_at(screenshot, *panel);
      return look && look->light && look->light->width >= 8 && look->light->height >= 8;
    });
    ASSERT_TRUE(panel) << "the panel came into sight";
    ASSERT_TRUE(look) << "a screenshot of the panel";
    EXPECT_LT(look->panel_luminance, 0.3) << "the panel is dark";
    ASSERT_TRUE(shown) << "no icon stands out on the panel in " << screenshot;

    display().run({"xdotool", "windowactivate", "--sync", main_window, "key", "alt+F4"});
    ASSERT_TRUE(testing::eventually([&] { return !viewable(main_window); })) << "main closed";
    const std::string x = std::to_string(look->light->x + look->light->width / 2);
    const std::string y = std::to_string(look->light->y + look->light->height / 2);
    // A menu shows nothing that can be awaited from outside before it takes the keyboard: each try
    // gives it longer, and a menu that missed the keys is closed before the next try.
    bool reopened = false;
    for (int attempt = 1; attempt <= 5 && !reopened; ++attempt) {
      display().run({"xdotool", "mousemove", x, y, "click", "1"});
      std::this_thread::sleep_for(std::chrono::milliseconds(300 * attempt));
      display().run({"xdotool", "key", "Down", "Return"});
      reopened = testing::eventually([&] { return viewable(main_window); }, std::chrono::seconds(3));
      if (!reopened) display().run({"xdotool", "key", "Escape"});
    }
    EXPECT_TRUE(reopened) << "Open History in the status item's menu showed the main window";

    app->close_input();
    EXPECT_TRUE(app->wait_exit(std::chrono::seconds(30))) << "the application quits";
    // Docking into the tray, the menu and quitting leave GTK nothing to complain of.
    EXPECT_THAT(read_file(errors), no_glib_complaint());
  }
};

TEST_F(PanelDesktop, TheStatusItemShowsOnAClassicXEmbedTray) { check_status_item(Tray::XEmbed, "trayer"); }

TEST_F(PanelDesktop, TheStatusItemShowsOnAStatusNotifierPanel) {
  check_status_item(Tray::StatusNotifier, "xfce4-panel");
}

// The X11 state the window manager gave a window: its WM_STATE ("Normal", "Iconic") and whether
// _NET_WM_STATE holds _NET_WM_STATE_HIDDEN.
struct ManagedState {
  std::string wm_state;
  bool hidden = false;
};
ManagedState managed_state(const testing::XvfbDisplay& display, const std::string& window) {
  ManagedState state;
  const std::string wm = display.run({"xprop", "-id", window, "WM_STATE"}).output;
  if (const auto at = wm.find("window state: "); at != std::string::npos)
    state.wm_state = wm.substr(at + 14, wm.find('\n', at) - at - 14);
  state.hidden = display.run({"xprop", "-id", window, "_NET_WM_STATE"}).output.find("_NET_WM_STATE_HIDDEN") !=
                 std::string::npos;
  return state;
}

// Beside a panel with a status tray, with a vault made (unlocked, then locked), a later start
// brings back the main window that the user minimized after working in it. The task list would
// not show it: the application is in the menu bar only by default.
TEST_F(PanelDesktop, ASecondStartBringsBackTheMinimizedMainWindowOfAMadeVault) {
  ASSERT_TRUE(start_panel(Tray::StatusNotifier)) << "xfce4-panel started";
  auto app = launch(/*product_page=*/true);
  ASSERT_TRUE(app) << "the product page came up";
  ASSERT_EQ(app->invoke("create_vault", kCreate)["value"]["state"], "unlocked");
  const std::string main_window = shown_main_window();
  ASSERT_FALSE(main_window.empty());

  for (const std::string state : {"unlocked", "locked"}) {
    SCOPED_TRACE(state);
    if (state == "locked") {
      ASSERT_EQ(app->invoke("lock_vault")["value"]["state"], "locked");
    }
    // The user works in the window first, which the window manager's focus rules weigh.
    ASSERT_TRUE(xdotool({"mousemove", "--window", main_window, "200", "200", "click", "1"}));
    display().run({"xdotool", "windowminimize", "--sync", main_window});
    ASSERT_TRUE(testing::eventually([&] { return managed_state(display(), main_window).wm_state == "Iconic"; }))
        << "main is minimized";

    const auto second = run_to_end(TARNWICK_PROGRAM, env(), std::chrono::seconds(60));
    ASSERT_TRUE(second) << "the second start ended by itself";
    EXPECT_EQ(second->status, 0) << second->err;
    EXPECT_TRUE(testing::eventually([&] { return viewable(main_window); })) << "main came back";
    const ManagedState shown = managed_state(display(), main_window);
    EXPECT_EQ(shown.wm_state, "Normal");
    EXPECT_FALSE(shown.hidden) << "_NET_WM_STATE_HIDDEN is gone";
    EXPECT_EQ(app->invoke("vault_status")["value"]["state"], state) << "a reopen leaves the vault as it was";
  }

  app->close_input();
  EXPECT_TRUE(app->wait_exit(std::chrono::seconds(30))) << "the application quits";
  EXPECT_EQ(app->exit_status(), 0);
}

// A StatusNotifier watcher that no host has registered with shows no item: beside it the item
// shows on the classic tray, and works there.
TEST_F(PanelDesktop, TheStatusItemShowsOnAClassicTrayBesideAWatcherWithoutAHost) {
  TrayHost watcher(bus().address(), /*host_registered=*/false);
  ASSERT_TRUE(watcher.running());
  check_status_item(Tray::XEmbed, "trayer");
  EXPECT_TRUE(watcher.wait_for_item(std::chrono::seconds(0))) << "the item registered with the watcher too";
}

// The item follows the watcher's word: a host that registers takes it off the classic tray, and it
// comes back when the host leaves.
TEST_F(PanelDesktop, TheStatusItemFollowsAHostRegisteringWithTheWatcher) {
  TrayHost watcher(bus().address(), /*host_registered=*/false);
  ASSERT_TRUE(watcher.running());
  ASSERT_TRUE(start_panel(Tray::XEmbed));
  auto app = launch({});
  ASSERT_TRUE(app) << "the driver page came up";
  const auto screenshot = home() / "trayer.png";
  const auto icon_on_tray = [&] {
    const auto panel = window_area(display(), "trayer");
    if (!panel) return false;
    display().run({"scrot", "-o", screenshot.string()});
    const auto look = look_at(screenshot, *panel);
    return look && look->light && look->light->width >= 8 && look->light->height >= 8;
  };
  ASSERT_TRUE(testing::eventually(icon_on_tray)) << "the item showed on the classic tray";
  ASSERT_TRUE(watcher.wait_for_item(kReportLimit)) << "the item registered with the watcher";

  watcher.set_host_registered(true);
  EXPECT_TRUE(testing::eventually([&] { return !icon_on_tray(); })) << "a registered host took the item";
  watcher.set_host_registered(false);
  EXPECT_TRUE(testing::eventually(icon_on_tray)) << "the item came back when the host left";
}

// The product's page, through the controls a user would press; each step checks what it shows.
TEST_F(Desktop, RunsTheProductPageThroughItsOwnControls) {
  auto app = launch(/*product_page=*/true);
  ASSERT_TRUE(app) << "the product page came up with its driver";
  auto ok = [](const json& report) { return report.value("ok", false); };
  const std::string passphrase = "correct horse battery staple";

  // Set-up: the create button waits for matching passphrases and the key store consent.
  ASSERT_PRED1(ok, app->act("wait", ".setup-form h2", {{"text", "Create your vault"}}));
  EXPECT_EQ(app->act("texts", ".vault-state")["value"], json::array({"Not set up"}));
  ASSERT_PRED1(ok, app->act("fill", ".setup-form input[type=password]", {{"value", passphrase}}));
  ASSERT_PRED1(ok, app->act("fill", ".setup-form label:nth-of-type(2) input", {{"value", passphrase}}));
  ASSERT_PRED1(ok, app->act("check", ".setup-form .checkbox input", {{"checked", true}}));
  const json create = app->act("click", ".setup-form button.primary", {{"text", "Create vault"}});
  ASSERT_PRED1(ok, create) << text_of(create);
  const json unlocked = app->act("wait", ".vault-state", {{"text", "Unlocked"}});
  ASSERT_PRED1(ok, unlocked) << text_of(unlocked);
  EXPECT_PRED1(ok, app->act("wait", ".notice p", {{"text", "Vault created"}}));
  EXPECT_PRED1(ok, app->act("wait", ".empty-list strong", {{"text", "No clipboard history yet"}}));

  // Capture: another program's copies appear in the list, newest first, with the count.
  ASSERT_TRUE(copy_until_seen("alpha from the terminal", [&] {
    return ok(app->act("wait", ".entry p", {{"text", "alpha from the terminal"}, {"limit", 5000}}));
  }));
  copy_with_xclip("beta note");
  ASSERT_PRED1(ok, app->act("wait", ".entry p", {{"text", "beta note"}}));
  EXPECT_EQ(app->act("texts", ".entry p")["value"], json::array({"beta note", "alpha from the terminal"}));
  EXPECT_EQ(app->act("texts", ".history-heading span")["value"], json::array({"2"}));

  // Search: typing narrows the list; the one match is selected and its detail opens.
  ASSERT_PRED1(ok, app->act("fill", ".search-field input", {{"value", "alpha"}}));
  ASSERT_PRED1(ok, app->act("gone", ".entry p", {{"text", "beta note"}}));
  EXPECT_EQ(app->act("texts", ".entry p")["value"], json::array({"alpha from the terminal"}));
  ASSERT_PRED1(ok, app->act("click", ".entry"));
  const json detail = app->act("wait", ".representation pre", {{"text", "alpha from the terminal"}});
  ASSERT_PRED1(ok, detail) << text_of(detail);
  EXPECT_PRED1(ok, app->act("wait", ".entry.selected p", {{"text", "alpha from the terminal"}}));
  EXPECT_PRED1(ok, app->act("wait", ".representation code", {{"text", "public.utf8-plain-text"}}));

  // Copy back with the detail's copy control: the clipboard holds the entry again.
  ASSERT_PRED1(ok, app->act("click", ".detail-actions button", {{"text", "Copy original"}}));
  EXPECT_TRUE(testing::eventually([&] { return clipboard_text() == "alpha from the terminal"; }))
      << "the clipboard holds: " << clipboard_text();
  EXPECT_PRED1(ok, app->act("wait", ".notice p", {{"text", "Original clipboard formats copied."}}));
  ASSERT_PRED1(ok, app->act("fill", ".search-field input", {{"value", ""}}));
  ASSERT_PRED1(ok, app->act("wait", ".entry p", {{"text", "beta note"}}));
  EXPECT_EQ(app->act("texts", ".history-heading span")["value"], json::array({"2"}))
      << "the copy back is not captured";

  // Lock, then unlock, with the page's own buttons.
  ASSERT_PRED1(ok, app->act("click", ".toolbar-actions button", {{"text", "Lock"}}));
  ASSERT_PRED1(ok, app->act("wait", ".center-state h1", {{"text", "Your vault is locked"}}));
  EXPECT_PRED1(ok, app->act("gone", ".entry"));
  EXPECT_EQ(app->act("texts", ".vault-state")["value"], json::array({"Locked"}));
  ASSERT_PRED1(ok, app->act("click", ".center-state button.primary", {{"text", "Unlock with this Mac"}}));
  ASSERT_PRED1(ok, app->act("wait", ".vault-state", {{"text", "Unlocked"}}));
  EXPECT_PRED1(ok, app->act("wait", ".entry p", {{"text", "alpha from the terminal"}}));
  EXPECT_EQ(app->act("texts", ".entry p")["value"], json::array({"beta note", "alpha from the terminal"}));

  app->close_input();
  EXPECT_TRUE(app->wait_exit(std::chrono::seconds(30))) << "the application quits";
}

// Quit while the capture thread waits for a clipboard owner that never answers: neither the loop
// nor the program's end waits for the owner.
TEST_F(Desktop, QuitReturnsAtOnceWhileAClipboardOwnerStalls) {
  auto app = launch(/*product_page=*/false);
  ASSERT_TRUE(app) << "the driver page came up";
  const json created = app->invoke("create_vault", kCreate);
  ASSERT_EQ(created["value"]["state"], "unlocked") << text_of(created);
  // A copy recorded first: the capture thread has taken its baseline and reads the next change.
  ASSERT_TRUE(copy_until_seen("before the stall",
                              [&] { return !wait_for_entry(*app, "before the stall", 5s).empty(); }));

  testing::ForeignClipboardOwner owner(display_name(),
                                       testing::ForeignClipboardOwner::Behaviour::never_answers);
  ASSERT_TRUE(owner.take());
  ASSERT_TRUE(owner.wait_for_request(60s)) << "the capture thread asks the new owner";
  // The read began then; left to itself it gives up only after the owner's 5 s of silence, so a
  // program that waited for it could neither return from its loop nor end before that.
  const auto requested = std::chrono::steady_clock::now();
  constexpr auto kReadGivesUp = 5s;

  // The test build's quit: the exit request, as the Quit item gives it.
  app->close_input();
  ASSERT_TRUE(app->report([](const json& r) { return r.contains("loop"); }, 30s)) << "the loop returned";
  const auto returned = std::chrono::steady_clock::now() - requested;
  ASSERT_TRUE(app->wait_exit(std::chrono::seconds(30))) << "the application quits";
  const auto ended = std::chrono::steady_clock::now() - requested;
  std::cerr << "quit with a stalled owner, from its read: loop returned after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(returned).count()
            << " ms, process ended after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(ended).count() << " ms\n";
  EXPECT_LT(returned, kReadGivesUp) << "the loop waited for the stalled read";
  EXPECT_LT(ended, kReadGivesUp) << "the program waited for the stalled read";
  EXPECT_EQ(app->exit_status(), 0);
}

// Quit while the update check waits for a service that took the connection and says nothing:
// the check's transfer ends with the quit, so neither the windows stay frozen on the screen nor
// the program waits for the request's own limits.
TEST_F(Desktop, QuitEndsARunningUpdateCheck) {
  std::atomic<bool> asked{false}, released{false};
  updates::testing::LoopbackListener silent_proxy([&](int) {
    asked = true;
    const auto limit = std::chrono::steady_clock::now() + 60s;
    while (!released && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(20ms);
  });
  auto app = launch({"--product-page"}, {"https_proxy=http://127.0.0.1:" + std::to_string(silent_proxy.port())});
  ASSERT_TRUE(app) << "the product page came up";
  // The updates window checks as it opens.
  ASSERT_TRUE(app->invoke("open_surface", {{"surface", "updates"}}).value("ok", false));
  ASSERT_TRUE(testing::eventually([&] { return asked.load(); })) << "the check reached the service";
  // Left to itself the transfer gives up 5 s after it connected (the tunnel and the handshake count
  // as connecting), so a program that waited for it could not end before that.
  const auto connected = std::chrono::steady_clock::now();
  constexpr auto kTransferGivesUp = 5s;

  app->close_input();
  ASSERT_TRUE(app->report([](const json& r) { return r.contains("loop"); }, 30s)) << "the loop returned";
  ASSERT_TRUE(app->wait_exit(std::chrono::seconds(30))) << "the application quits";
  const auto ended = std::chrono::steady_clock::now() - connected;
  released = true;
  std::cerr << "quit during an update check: the process ended "
            << std::chrono::duration_cast<std::chrono::milliseconds>(ended).count()
            << " ms after the check connected\n";
  EXPECT_LT(ended, kTransferGivesUp) << "the program waited for the update check";
  EXPECT_EQ(app->exit_status(), 0);
}

// PNG's header: the width and height of its image.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  unsigned char head[24] = {};
  if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return std::nullopt;
  static constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (!std::equal(std::begin(kSignature), std::end(kSignature), head)) return std::nullopt;
  auto be32 = [&](int at) {
    return std::uint32_t(head[at]) << 24 | std::uint32_t(head[at + 1]) << 16 |
           std::uint32_t(head[at + 2]) << 8 | std::uint32_t(head[at + 3]);
  };
  return std::pair{be32(16), be32(20)};
}

// Every window in the eight languages, as PNGs of their web views, kept in the build tree for a
// person to look at: the main window at its full size and at its smallest, which the stylesheet's
// narrow rules serve (set-up, locked, a sensitive entry and a picture selected), and, at their
// fixed sizes, each tab of the settings, the about window and the updates window with its failure
// details open. One application start: the language changes while it runs, as a user changes it.
// Beside the overflow every picture is checked for, the set-up title may break only between words.
TEST_F(Desktop, ScreenshotsEveryWindowInEveryLanguage) {
  auto app = launch(/*product_page=*/true);
  ASSERT_TRUE(app) << "the product page came up with its driver";
  auto ok = [](const json& report) { return report.value("ok", false); };
  // A folder of its own: other tests keep their screenshots beside it, maybe at the same time.
  const std::filesystem::path folder = std::filesystem::path(TARNWICK_SCREENSHOT_DIR) / "every-window";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  std::cout << "The screenshots are in " << folder.string() << "\n";
  RecordProperty("screenshots", folder.string());

  const std::vector<std::string> languages = {"en-US", "vi", "ja", "zh-Hans", "ko", "es", "fr", "de"};
  std::string language = "en-US";
  // The language for the whole application; `windows` have redrawn in it when this returns.
  auto choose = [&](const std::string& locale, const std::vector<std::string>& windows) {
    const json chosen = app->invoke("set_language", {{"preference", locale}});
    ASSERT_PRED1(ok, chosen) << text_of(chosen);
    for (const auto& window : windows)
      ASSERT_PRED1(ok, app->act("wait", "html[lang=\"" + locale + "\"]", {}, window));
    language = locale;
  };
  // A picture of one window as it shows now, at the size its page area must have.
  auto shoot = [&](const std::string& window, const std::string& view, unsigned width, unsigned height) {
    SCOPED_TRACE(view + " " + language);
    const auto path = folder / (view + "-" + language + "-" + std::to_string(width) + "x" +
                                std::to_string(height) + ".png");
    const json taken = app->invoke("test_snapshot", {{"label", window}, {"path", path.string()}});
    ASSERT_PRED1(ok, taken) << text_of(taken);
    EXPECT_EQ(png_size(path), std::make_optional(std::pair{width, height})) << path;
    // Nothing pushes the page wider than its window.
    const json overflow = app->act("overflow", "", {}, window);
    EXPECT_LE(overflow.value("value", 1), 0) << path;
  };

  // The main window at its full size, or at the smallest the window allows.
  const std::string main_window = display().find_window("^Tarnwick$");
  ASSERT_FALSE(main_window.empty());
  const std::string full_geometry = display().run({"xdotool", "getwindowgeometry", main_window}).output;
  int full_width = 0, full_height = 0;
  ASSERT_EQ(std::sscanf(full_geometry.c_str() + full_geometry.find("Geometry: "), "Geometry: %dx%d",
                        &full_width, &full_height),
            2)
      << full_geometry;
  struct MainSize {
    std::string name;
    unsigned width, height;
  };
  const MainSize sizes[] = {{"full", 960, 760}, {"narrowest", 680, 540}};
  auto resize_main = [&](const MainSize& size) {
    // Asked smaller than it may be, the window manager gives the main window its smallest size.
    const bool full = size.width == 960;
    ASSERT_EQ(display()
                  .run({"xdotool", "windowsize", main_window, std::to_string(full ? full_width : 100),
                        std::to_string(full ? full_height : 100)})
                  .exit_code,
              0);
    ASSERT_PRED1(ok, app->act("viewport", "", {{"width", size.width}, {"height", size.height}}));
  };
  // The main window's view in every language, at both sizes.
  auto main_in_every_language = [&](const std::string& view, const std::string& ready,
                                    const std::function<void()>& check = {}) {
    for (const auto& size : sizes) {
      resize_main(size);
      for (const auto& locale : languages) {
        choose(locale, {"main"});
        ASSERT_PRED1(ok, app->act("wait", ready));
        shoot("main", "main-" + view, size.width, size.height);
        if (check) {
          SCOPED_TRACE(size.name);
          check();
        }
      }
    }
    resize_main(sizes[0]);
    choose("en-US", {"main"});
  };

  main_in_every_language("setup", ".setup-form h2", [&] {
    // A title too wide for its column breaks inside a word where the language writes no spaces.
    const json breaks = app->act("word-breaks", ".setup-intro h1");
    ASSERT_PRED1(ok, breaks) << text_of(breaks);
    EXPECT_EQ(breaks["value"], json::array()) << "the set-up title in " << language;
  });

  // A vault with an entry of each kind, a sensitive text among them, and a small picture.
  ASSERT_PRED1(ok, app->invoke("create_vault", kCreate));
  ASSERT_TRUE(copy_until_seen("https://example.org/welcome", [&] {
    return ok(app->act("wait", ".entry p", {{"text", "https://example.org/welcome"}, {"limit", 5000}}));
  }));
  copy_with_xclip("Meeting notes:\nbring the quarterly figures\nand the signed contract");
  ASSERT_PRED1(ok, app->act("wait", ".entry p", {{"text", "bring the quarterly figures"}}));
  copy_with_xclip("<p>Agenda for <b>Monday</b></p>", "text/html");
  ASSERT_PRED1(ok, app->act("wait", ".history-heading span", {{"text", "3"}}));
  copy_with_xclip("password: correct-horse-battery-42");
  ASSERT_PRED1(ok, app->act("wait", ".entry", {{"text", "Sensitive"}}));
  copy_with_xclip(read_file(TARNWICK_E2E_PICTURE), "image/png");
  ASSERT_PRED1(ok, app->act("wait", ".entry", {{"text", "Image"}}));

  ASSERT_PRED1(ok, app->invoke("lock_vault"));
  main_in_every_language("locked", ".center-state button.primary");
  ASSERT_PRED1(ok, app->invoke("unlock_vault"));

  // A sensitive entry selected and copied: its four actions, its protection line, the notice.
  ASSERT_PRED1(ok, app->act("click", ".entry", {{"text", "Sensitive"}, {"contains", true}}));
  ASSERT_PRED1(ok, app->act("click", ".detail-actions button", {{"text", "Copy protected text"}}));
  ASSERT_PRED1(ok, app->act("wait", ".notice p", {{"text", "Protected plain text copied."}}));

  // The other windows, each once in every language, with what they can unfold unfolded.
  for (const std::string label : {"settings", "about", "updates"}) {
    ASSERT_PRED1(ok, app->invoke("open_surface", {{"surface", label}}));
    ASSERT_TRUE(app->ready(label)) << label << "'s page came up";
  }
  // The update check fails where the test sends it; its details are opened.
  ASSERT_PRED1(ok, app->act("click", ".technical-details summary", {}, "updates"));
  const std::vector<std::string> all = {"main", "settings", "about", "updates"};
  for (const auto& locale : languages) {
    choose(locale, all);
    ASSERT_PRED1(ok, app->act("wait", ".protection-notice"));
    shoot("main", "main-sensitive", 960, 760);
    ASSERT_PRED1(ok, app->act("wait", ".language-picker", {}, "settings"));
    shoot("settings", "settings-general", 720, 680);
    ASSERT_PRED1(ok, app->act("click", "#tab-security", {}, "settings"));
    ASSERT_PRED1(ok, app->act("wait", ".auto-lock-settings", {}, "settings"));
    shoot("settings", "settings-security", 720, 680);
    // The screen-capture disclosure, opened.
    ASSERT_PRED1(ok, app->act("click", ".settings-disclosure summary", {}, "settings"));
    ASSERT_PRED1(ok, app->act("reveal", ".settings-disclosure[open]", {}, "settings"));
    shoot("settings", "settings-security-end", 720, 680);
    ASSERT_PRED1(ok, app->act("click", "#tab-shortcuts", {}, "settings"));
    ASSERT_PRED1(ok, app->act("wait", ".shortcut-recorder", {}, "settings"));
    shoot("settings", "settings-shortcuts", 720, 680);
    ASSERT_PRED1(ok, app->act("click", "#tab-general", {}, "settings"));
    ASSERT_PRED1(ok, app->act("wait", ".about-version", {}, "about"));
    shoot("about", "about", 420, 410);
    // Opened again, as a reader of this language would open them.
    ASSERT_PRED1(ok, app->act("click", ".technical-details summary", {}, "updates"));
    ASSERT_PRED1(ok, app->act("click", ".technical-details summary", {}, "updates"));
    ASSERT_PRED1(ok, app->act("wait", ".technical-details[open]", {}, "updates"));
    shoot("updates", "updates-failed", 500, 360);
  }
  resize_main(sizes[1]);
  for (const auto& locale : languages) {
    choose(locale, {"main"});
    shoot("main", "main-sensitive", 680, 540);
  }
  resize_main(sizes[0]);
  choose("en-US", {"main"});

  // The picture, at its own size.
  ASSERT_PRED1(ok, app->act("click", ".entry", {{"text", "Image"}, {"contains", true}}));
  main_in_every_language("picture", ".representation img");

  EXPECT_PRED1(ok, app->invoke("set_language", {{"preference", "system"}}));
  app->close_input();
  EXPECT_TRUE(app->wait_exit(std::chrono::seconds(30))) << "the application quits";
}

// What the screen shows in `area` (RGB rows), from a screenshot kept at `path`.
std::optional<std::vector<guchar>> screen_pixels(const testing::XvfbDisplay& display,
                                                 const std::filesystem::path& path, const Area& area) {
  if (display.run({"scrot", "-o", path.string()}).exit_code != 0) return std::nullopt;
  GdkPixbuf* shot = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
  if (!shot) return std::nullopt;
  std::optional<std::vector<guchar>> rgb;
  if (area.x >= 0 && area.y >= 0 && area.x + area.width <= gdk_pixbuf_get_width(shot) &&
      area.y + area.height <= gdk_pixbuf_get_height(shot)) {
    rgb.emplace();
    const int channels = gdk_pixbuf_get_n_channels(shot);
    const guchar* pixels = gdk_pixbuf_get_pixels(shot);
    for (int y = area.y; y < area.y + area.height; ++y) {
      const guchar* row = pixels + y * gdk_pixbuf_get_rowstride(shot);
      for (int x = area.x; x < area.x + area.width; ++x)
        rgb->insert(rgb->end(), row + x * channels, row + x * channels + 3);
    }
  }
  g_object_unref(shot);
  return rgb;
}

// A desktop without a compositor asks a window to draw again what another window uncovers. The
// main window's page, re-texted by a language change while the settings window covered its
// toolbar, must then show its toolbar whole, not the page's background where the settings were.
TEST_F(Desktop, DrawsTheMainWindowWholeWhenTheSettingsUncoverItAfterALanguageChange) {
  auto app = launch(/*product_page=*/true);
  ASSERT_TRUE(app) << "the product page came up with its driver";
  auto ok = [](const json& report) { return report.value("ok", false); };
  ASSERT_PRED1(ok, app->act("wait", ".vault-state", {{"text", "Not set up"}}));

  // A strip across the main window's toolbar at the height of its text line.
  const json origin = app->invoke("test_view_origin", {{"label", "main"}});
  const json line = app->act("rect", ".app-toolbar");
  ASSERT_PRED1(ok, origin);
  ASSERT_PRED1(ok, line);
  const Area toolbar{origin["value"]["x"].get<int>(),
                     origin["value"]["y"].get<int>() + static_cast<int>(line["value"]["y"].get<double>()),
                     900, static_cast<int>(line["value"]["height"].get<double>())};
  const auto shot = home() / "screen.png";

  // The settings window while it is shown (its title names its pane, then the application).
  auto shown_settings = [&] {
    const auto found = display().run({"xdotool", "search", "--onlyvisible", "--name", "— Tarnwick$"});
    return found.output.substr(0, found.output.find('\n'));
  };
  auto open_settings = [&] {
    ASSERT_PRED1(ok, app->invoke("open_surface", {{"surface", "settings"}}));
    ASSERT_TRUE(testing::eventually([&] { return !shown_settings().empty(); }));
  };
  auto close_settings = [&] {
    ASSERT_PRED1(ok, app->invoke("close_surface", {}, "settings"));
    ASSERT_TRUE(testing::eventually([&] { return shown_settings().empty(); }));
  };

  // The toolbar as it shows once the settings, opened over it, went again.
  open_settings();
  ASSERT_TRUE(app->ready("settings"));
  ASSERT_PRED1(ok, app->act("wait", ".language-picker", {}, "settings"));
  // Moved over the toolbar, as a user may have put it; it comes back where it was left.
  const std::string settings_window = shown_settings();
  std::string geometry;
  ASSERT_TRUE(testing::eventually(
      [&] {
        xdotool({"windowmove", settings_window, std::to_string(toolbar.x + toolbar.width / 4),
                 std::to_string(toolbar.y - 3 * toolbar.height)});
        geometry = display().run({"xdotool", "getwindowgeometry", "--shell", settings_window}).output;
        const auto at = geometry.find("Y=");
        return at != std::string::npos && std::atoi(geometry.c_str() + at + 2) < toolbar.y + toolbar.height;
      },
      10s))
      << "the settings window covers the toolbar at " << toolbar.y << "+" << toolbar.height << ": "
      << geometry;
  close_settings();
  std::optional<std::vector<guchar>> before;
  ASSERT_TRUE(testing::eventually(
      [&] {
        auto now = screen_pixels(display(), shot, toolbar);
        const bool steady = now && before && *now == *before;
        before = std::move(now);
        return steady;
      },
      10s));

  // The same after the language changed to German and back while the settings covered it.
  open_settings();
  for (const std::string language : {"de", "en-US"}) {
    ASSERT_PRED1(ok, app->invoke("set_language", {{"preference", language}}));
    ASSERT_PRED1(ok, app->act("wait", "html[lang=\"" + language + "\"]"));
    // As a user reads the result before going on: the page has drawn it meanwhile.
    std::this_thread::sleep_for(1s);
  }
  close_settings();
  std::size_t differing = 0;
  Area box;
  const bool whole = testing::eventually(
      [&] {
        const auto now = screen_pixels(display(), shot, toolbar);
        if (!now || now->size() != before->size()) return false;
        differing = 0;
        int left = INT32_MAX, top = INT32_MAX, right = -1, bottom = -1;
        for (std::size_t i = 0; i < now->size(); i += 3) {
          if (std::equal(now->begin() + i, now->begin() + i + 3, before->begin() + i)) continue;
          ++differing;
          const int x = static_cast<int>(i / 3) % toolbar.width, y = static_cast<int>(i / 3) / toolbar.width;
          left = std::min(left, x), top = std::min(top, y), right = std::max(right, x),
          bottom = std::max(bottom, y);
        }
        if (differing > 0) box = Area{toolbar.x + left, toolbar.y + top, right - left + 1, bottom - top + 1};
        // A word laid out anew may be smoothed a little differently; a hole is thousands of pixels.
        return differing < 200;
      },
      10s);
  EXPECT_TRUE(whole) << differing << " pixels of the toolbar differ from before, within " << box.width << "x"
                     << box.height << " at " << box.x << "," << box.y;
}

TEST(Application, StopsBeforeItsLoopWithoutAContainer) {
  testing::PrivateBus bus;
  testing::XvfbDisplay display;
  ASSERT_TRUE(display.started());
  adapters_testing::TempDir home;
  std::vector<std::string> env = environment(display, bus, home.path());
  // The data folder must be an absolute path: a relative one names no container.
  env.push_back("XDG_DATA_HOME=relative/data");
  std::erase(env, "XDG_DATA_HOME=" + (home.path() / "data").string());
  int err[2];
  ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<char*> argv = {const_cast<char*>(TARNWICK_PROGRAM), nullptr};
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, TARNWICK_PROGRAM, &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(err[1]);
  std::string text;
  char chunk[1024];
  for (ssize_t n; (n = ::read(err[0], chunk, sizeof chunk)) > 0;)
    text.append(chunk, static_cast<std::size_t>(n));
  ::close(err[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  EXPECT_NE(
      text.find("Failed to start Tarnwick. The authorized shared container is unavailable; no fallback vault "
                "was opened.\n"),
      std::string::npos)
      << text;
  EXPECT_FALSE(std::filesystem::exists(home.path() / "data"));
  EXPECT_FALSE(std::filesystem::exists("relative")) << "no fallback location";
}

// The real program for its first seconds, as a desktop starts it: what it wrote on standard
// error from its start until `settled` held (or ten seconds passed) after its main window
// appeared, and two seconds more.
std::string first_seconds(
    const testing::XvfbDisplay& display, std::vector<std::string> env,
    const std::function<bool()>& settled = [] { return true; }) {
  int err[2];
  if (::pipe2(err, O_CLOEXEC) != 0) return "no pipe";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv = {const_cast<char*>(TARNWICK_PROGRAM), nullptr};
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, TARNWICK_PROGRAM, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(err[1]);
  if (spawned != 0) {
    ::close(err[0]);
    return "not started";
  }
  const bool shown = !e2e::shown_main_window(display).empty();
  testing::eventually(settled, std::chrono::seconds(10));
  // Whatever a start does late (the page's first calls, the status item) happens by then.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  ::kill(pid, SIGTERM);
  std::string text = shown ? "" : "no main window\n";
  char buffer[4096];
  for (ssize_t n; (n = ::read(err[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  ::close(err[0]);
  ::waitpid(pid, nullptr, 0);
  return text;
}

std::vector<std::string> with(std::vector<std::string> env, const std::string& name,
                              const std::string& value) {
  std::erase_if(env, [&](const std::string& e) { return e.rfind(name + "=", 0) == 0; });
  env.push_back(name + "=" + value);
  return env;
}

// Every start, with or without the buses a desktop may lack, is free of GLib and GTK
// complaints; a feature that needs a missing bus says so once, and the program runs on.
TEST(Start, NoGLibComplaintWithOrWithoutTheBuses) {
  testing::XvfbDisplay display("1600x1200x24");
  ASSERT_TRUE(display.started());
  ASSERT_TRUE(display.start_window_manager());
  adapters_testing::TempDir home;
  testing::PrivateBus bus;
  const std::string nowhere = "unix:path=" + (home.path() / "no-bus").string();

  // No bus at all.
  const std::string bare = first_seconds(
      display, with(environment(display, bus, home.path()), "DBUS_SESSION_BUS_ADDRESS", nowhere));
  EXPECT_THAT(bare, no_glib_complaint());
  // The status item waits for a tray to show on: the classic tray needs no bus.
  EXPECT_THAT(bare, ::testing::Not(::testing::HasSubstr("Could not show the status")));
  EXPECT_THAT(bare, ::testing::HasSubstr("Could not watch for sleep and session switches: "));
  EXPECT_THAT(bare, ::testing::HasSubstr("Could not watch for the screen lock: "));
  EXPECT_THAT(bare, ::testing::Not(::testing::HasSubstr("no main window")));
}

// A normal desktop: a session bus with an unlocked keyring, no system bus (as in CI), and a vault
// that opens at start. Then the same with a tray host whose name answers before the status-item
// library's own bus connection does (as on a busy desktop): the item still reaches the tray.
TEST_F(Desktop, StartsWithoutGLibComplaints) {
  {
    auto app = launch(/*product_page=*/false);
    ASSERT_TRUE(app) << "the driver page came up";
    const json created = app->invoke("create_vault", kCreate);
    ASSERT_EQ(created["value"]["state"], "unlocked") << text_of(created);
    app->close_input();
    ASSERT_TRUE(app->wait_exit(std::chrono::seconds(30)));
  }
  const std::string desktop = first_seconds(display(), environment(display(), bus(), home()));
  EXPECT_THAT(desktop, no_glib_complaint());
  EXPECT_THAT(desktop, ::testing::HasSubstr("Protected vault opened"));
  EXPECT_THAT(desktop, ::testing::HasSubstr("Could not watch for sleep and session switches: "));
  EXPECT_THAT(desktop, ::testing::Not(::testing::HasSubstr("screen lock")));
  EXPECT_THAT(desktop, ::testing::Not(::testing::HasSubstr("no main window")));

  TrayHost host(bus().address());
  ASSERT_TRUE(host.running());
  auto env = with(environment(display(), bus(), home()), "LD_PRELOAD", TARNWICK_INDICATOR_BUS_DELAY);
  // The delay library is not built with the sanitizers, so it may come before their runtime.
  env = with(env, "ASAN_OPTIONS", "detect_leaks=0:verify_asan_link_order=0");
  const std::string tray =
      first_seconds(display(), env, [&] { return host.wait_for_item(std::chrono::seconds(0)); });
  EXPECT_THAT(tray, no_glib_complaint());
  EXPECT_TRUE(host.wait_for_item(std::chrono::seconds(0))) << "the status item reached the tray";
}

}  // namespace
}  // namespace tarnwick::desktop
