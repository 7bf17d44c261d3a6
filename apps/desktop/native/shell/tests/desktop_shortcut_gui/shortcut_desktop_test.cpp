// The opening shortcut on a real X desktop: a private Xvfb with a window manager (openbox),
// the GTK framework's main window, keys pressed by another program (xdotool), and a key held
// by another X client.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "adapters/tests/support/temp_dir.h"
#include "platform/hotkey/linux/x11_hotkey_service.h"
#include "platform/x11/error_trap.h"
#include "shell/desktop_shortcut/plugin.h"
#include "testing/xvfb_display.h"
#include "webview/fake/fake_application.h"
#include "webview/gtk/gtk_application.h"

// GTK, fontconfig and WebKit keep process-lifetime allocations that LeakSanitizer reports.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace tarnwick::desktop_shortcut {
namespace {

using adapters_testing::TempDir;
using tarnwick::testing::eventually;

// One display with a window manager for the whole process: GTK opens its display only once.
class Desktop {
 public:
  static Desktop& get() {
    static Desktop desktop;
    return desktop;
  }
  const tarnwick::testing::XvfbDisplay& xvfb() const { return xvfb_; }
  bool ready() const { return ready_; }

 private:
  Desktop() {
    if (!xvfb_.started()) return;
    ::setenv("DISPLAY", xvfb_.name().c_str(), 1);
    ::setenv("GDK_BACKEND", "x11", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    // No session bus: the framework's status item and accessibility stay out of the way.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tarnwick-test-bus", 1);
    // The display's helper starts openbox again when it fails to open a display that Xvfb has
    // just announced (seen on a loaded machine), and stops it before the display.
    ready_ = xvfb_.start_window_manager();
  }
  tarnwick::testing::XvfbDisplay xvfb_;
  bool ready_ = false;
};

webview::Context context() {
  webview::Context c;
  c.identifier = "app.tarnwick.test";
  c.product_name = "Tarnwick";
  webview::WindowConfig main;
  main.label = "main";
  main.title = "Tarnwick";
  main.inner_size = {480, 320};
  main.visible = false;
  main.private_browsing = true;
  c.windows = {main};
  c.permitted_windows = {"main"};
  return c;
}

// Ends the run after a deadline, unless the test finished first.
class Watchdog {
 public:
  Watchdog(webview::Application& app, std::chrono::seconds limit)
      : thread_([this, &app, limit] {
          std::unique_lock lock(mutex_);
          if (!done_cv_.wait_for(lock, limit, [&] { return done_; })) {
            expired_ = true;
            app.exit(2);
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_all();
    thread_.join();
  }
  bool expired() const { return expired_; }

 private:
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::atomic<bool> expired_{false};
  std::thread thread_;
};

TEST(ShortcutOnTheDesktop, ThePressedShortcutShowsAndFocusesTheMainWindow) {
  Desktop& desktop = Desktop::get();
  ASSERT_TRUE(desktop.ready()) << "Xvfb with openbox did not start";
  // Written by a pool job: declared before the application, whose end waits for its jobs.
  std::string failure;
  std::string active_window;
  auto made = webview::GtkWebviewApplication::create(context());
  ASSERT_TRUE(made.ok()) << made.error().message;
  webview::Application& app = *made.value();
  auto opened = platform::X11HotKeyService::open(desktop.xvfb().name());
  ASSERT_TRUE(opened.ok()) << opened.error();
  std::shared_ptr<platform::HotKeyService> service = std::move(opened).value();

  std::atomic<int> shows{0};
  auto subscription = plugin(app, service, [&](webview::Application& a) -> webview::Result<void> {
    EXPECT_TRUE(a.on_main_thread());
    ++shows;
    TARNWICK_TRY(a.show("main"));
    return a.focus("main");
  });
  TempDir dir;
  ASSERT_TRUE(app.build([&](webview::Application& a) -> webview::Result<void> {
                   setup(a, dir / "desktop-settings.json");
                   return {};
                 })
                  .ok());

  Watchdog watchdog(app, std::chrono::seconds(90));
  const int code = app.run([&](webview::Application& a, webview::RunEvent& event) {
    if (event.kind() != webview::RunEventKind::Ready) return;
    // The change waits for the hot-key thread, never for this one; so does the press.
    a.pool().spawn([&] {
      auto saved = update(a, {"Ctrl+Shift+K", true});
      if (!saved.ok() || !saved.value().shortcut_active) {
        failure = saved.ok() ? "not active" : saved.error();
        return a.exit(1);
      }
      if (desktop.xvfb().run({"xdotool", "key", "ctrl+shift+k"}).exit_code != 0) {
        failure = "xdotool failed";
        return a.exit(1);
      }
      // The window manager gives the shown window the focus.
      eventually([&] {
        active_window = desktop.xvfb().run({"xdotool", "getactivewindow", "getwindowname"}).output;
        return active_window == "Tarnwick\n";
      });
      a.exit(0);
    });
  });
  EXPECT_FALSE(watchdog.expired());
  EXPECT_EQ(code, 0) << failure;
  EXPECT_EQ(shows, 1);
  EXPECT_TRUE(app.is_visible("main").value());
  EXPECT_EQ(active_window, "Tarnwick\n");
  subscription.reset();
}

TEST(ShortcutOnTheDesktop, AKeyAnotherClientHoldsIsAlreadyInUse) {
  Desktop& desktop = Desktop::get();
  ASSERT_TRUE(desktop.ready()) << "Xvfb with openbox did not start";
  Display* other = XOpenDisplay(desktop.xvfb().name().c_str());
  ASSERT_NE(other, nullptr);
  platform::x11::register_connection(other);
  XGrabKey(other, XKeysymToKeycode(other, XK_j), ControlMask | Mod1Mask, DefaultRootWindow(other), False,
           GrabModeAsync, GrabModeAsync);
  XSync(other, False);

  webview::FakeApplication app;
  auto opened = platform::X11HotKeyService::open(desktop.xvfb().name());
  ASSERT_TRUE(opened.ok()) << opened.error();
  auto subscription = plugin(app, std::move(opened).value(),
                             [](webview::Application&) -> webview::Result<void> { return {}; });
  TempDir dir;
  ASSERT_TRUE(app.build([&](webview::Application& a) -> webview::Result<void> {
                   setup(a, dir / "desktop-settings.json");
                   return {};
                 })
                  .ok());
  ASSERT_TRUE(update(app, {"Ctrl+Shift+K", true}).ok());

  auto refused = update(app, {"Ctrl+Alt+J", true});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().rfind("Could not register shortcut; it may already be in use: "
                                  "The X server refused to grab control+alt+KeyJ: BadAccess",
                                  0),
            0u)
      << refused.error();
  // The previous shortcut is still the registered one, and nothing new was saved.
  auto settings = app.state().get<ShortcutController>()->snapshot();
  EXPECT_EQ(settings.open_shortcut, "shift+control+KeyK");
  EXPECT_TRUE(settings.shortcut_active);
  EXPECT_EQ(adapters_testing::read_file(dir / "desktop-settings.json"),
            R"({"version":1,"shortcut":{"openShortcut":"shift+control+KeyK","enabled":true}})");

  // GTK swaps the process's X error handler for its own around many of its X calls, and that
  // handler drops the errors of connections GTK did not open. The refusal must still reach the
  // change while GTK traps errors over and over on its main thread (this one).
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  GdkDisplay* gdk = gdk_display_get_default();
  ASSERT_NE(gdk, nullptr);
  constexpr int kAttempts = 300;
  std::atomic<bool> done{false};
  int accepted = 0;
  std::thread changer([&] {
    for (int i = 0; i < kAttempts; ++i) {
      if (!update(app, {"Ctrl+Alt+J", true}).ok()) continue;
      ++accepted;
      update(app, {"Ctrl+Shift+K", true}).ignore();
    }
    done = true;
  });
  while (!done) {
    gdk_x11_display_error_trap_push(gdk);
    XSync(GDK_DISPLAY_XDISPLAY(gdk), False);
    gdk_x11_display_error_trap_pop_ignored(gdk);
  }
  changer.join();
  EXPECT_EQ(accepted, 0) << "of " << kAttempts << " refused grabs were reported as taken";
  EXPECT_EQ(app.state().get<ShortcutController>()->snapshot().open_shortcut, "shift+control+KeyK");

  XCloseDisplay(other);
  platform::x11::unregister_connection(other);
  // Once the other client is gone the key can be had.
  EXPECT_TRUE(update(app, {"Ctrl+Alt+J", true}).ok());
  subscription.reset();
}

}  // namespace
}  // namespace tarnwick::desktop_shortcut
