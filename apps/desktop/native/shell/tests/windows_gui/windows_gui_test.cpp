// The shell's windows in the real GTK + WebKitGTK application, on a private Xvfb with openbox as
// the window manager and xdotool as the user.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "shell/app_windows/app_windows.h"
#include "shell/shell_events/shell_events.h"
#include "shell/system_tray/menu_events.h"
#include "shell/system_tray/tray.h"
#include "testing/xvfb_display.h"
#include "vault_runtime/tests/support/harness.h"
#include "webview/gtk/gtk_application.h"

namespace tarnwick::shell::testing {
std::span<const webview::EmbeddedAsset> windows_gui_page();
}

// GTK, fontconfig and WebKit keep allocations for the life of the process.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace tarnwick::shell {
namespace {

using contracts::DesktopSurface;
using nlohmann::json;
using tarnwick::testing::eventually;
using tarnwick::testing::XvfbDisplay;

constexpr int kScreenWidth = 1600;
constexpr int kScreenHeight = 1200;

// One display with a window manager for the whole process: GTK connects to one display only.
class DesktopSession : public ::testing::Environment {
 public:
  void SetUp() override {
    display = std::make_unique<XvfbDisplay>(std::to_string(kScreenWidth) + "x" +
                                            std::to_string(kScreenHeight) + "x24");
    ASSERT_TRUE(display->started()) << "Xvfb did not start";
    display->use_for_gtk();
    ASSERT_TRUE(display->start_window_manager()) << "openbox did not start";
  }
  void TearDown() override { display.reset(); }

  static inline std::unique_ptr<XvfbDisplay> display;
};
const auto* const kSession = ::testing::AddGlobalTestEnvironment(new DesktopSession);

// The first window xdotool finds with exactly this title, or empty.
std::string find_window(const std::string& title) { return DesktopSession::display->find_window("^" + title + "$"); }

// Where a window is and how large, as xdotool reports it (empty while it is not shown).
std::string geometry_of(const std::string& window) {
  // A search fails when a window goes away while it looks; it is asked again then.
  XvfbDisplay::Run shown;
  eventually([&] {
    shown = DesktopSession::display->run({"xdotool", "search", "--onlyvisible", "--name", ".*"});
    return shown.exit_code == 0;
  });
  if (shown.output.find(window + "\n") == std::string::npos) return {};
  return DesktopSession::display->run({"xdotool", "getwindowgeometry", window}).output;
}

bool xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> command = {"xdotool"};
  command.insert(command.end(), args.begin(), args.end());
  return DesktopSession::display->run(command).exit_code == 0;
}

struct PageReport {
  std::string instance;
  webview::Size size;
  int reports = 0;
};

// The application as the entry assembles it, with the test page in every window.
class DesktopApp {
 public:
  DesktopApp() {
    webview::Context context;
    context.identifier = "app.tarnwick.test";
    context.product_name = "Tarnwick";
    context.content_security_policy = "default-src 'self'; script-src 'self'; style-src 'self'";
    context.assets = webview::AssetTable(testing::windows_gui_page());
    webview::WindowConfig main;
    main.label = "main";
    main.title = "Tarnwick";
    main.inner_size = {960, 760};
    main.min_size = webview::Size{680, 540};
    main.content_protected = true;
    main.private_browsing = true;
    context.windows.push_back(main);
    context.permitted_windows = {"main", "settings", "about", "updates"};
    auto made = webview::GtkWebviewApplication::create(std::move(context));
    if (!made.ok()) {
      ADD_FAILURE() << made.error().message;
      return;
    }
    app = std::move(made).value();
    app->set_command_handler([this](webview::CommandCall& call) {
      if (call.name != "page") return false;
      const auto args = json::parse(call.args.view());
      std::lock_guard lock(mutex_);
      auto& page = pages_[args.at("label").get<std::string>()];
      page.instance = args.at("instance").get<std::string>();
      page.size = {args.at("width").get<double>(), args.at("height").get<double>()};
      ++page.reports;
      call.responder.resolve_null();
      return true;
    });
    app->set_window_event_handler(system_tray::on_window_event);
    app->set_menu_event_handler(system_tray::on_menu_event);
  }

  webview::Result<void> build(std::shared_ptr<vault_runtime::VaultRuntime> runtime = nullptr) {
    return app->build([runtime](webview::Application& a) -> webview::Result<void> {
      if (runtime) a.state().manage(runtime);
      a.state().manage(std::make_shared<app_windows::Requests>());
      return system_tray::setup(a);
    });
  }

  // Runs the loop; `drive` runs on a thread of its own once the loop is ready, and the loop ends
  // when it returns. Answers the exit code.
  int run(std::function<void()> drive) {
    std::thread driver;
    std::atomic<bool> no_probe{false};
    const int code = app->run([&](webview::Application& a, webview::RunEvent& event) {
      system_tray::on_run_event(a, event, no_probe);
      if (event.kind() == webview::RunEventKind::Ready) {
        driver = std::thread([this, drive] {
          drive();
          app->exit(0);
        });
      }
    });
    if (driver.joinable()) driver.join();
    return code;
  }

  // Runs `f` on the main thread and waits for its value (from the driver thread).
  template <typename F>
  auto on_main(F f) -> decltype(f()) {
    auto done = std::make_shared<std::promise<decltype(f())>>();
    auto answer = done->get_future();
    EXPECT_TRUE(app->post([done, f] { done->set_value(f()); }).ok());
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    return answer.get();
  }

  std::optional<PageReport> page(const std::string& label) {
    std::lock_guard lock(mutex_);
    auto it = pages_.find(label);
    if (it == pages_.end()) return std::nullopt;
    return it->second;
  }

  // Waits until the page of `label` reports `size` (the window manager may configure the
  // window more than once); answers the last report.
  std::optional<PageReport> wait_for_page(const std::string& label, webview::Size size) {
    eventually([&] {
      auto report = page(label);
      return report && report->size == size;
    });
    return page(label);
  }

  // With TARNWICK_SCREENSHOTS set to a folder, saves the screen there as <name>.png.
  void screenshot(const std::string& name) {
    const char* folder = std::getenv("TARNWICK_SCREENSHOTS");
    if (folder == nullptr) return;
    on_main([&] {
      GdkWindow* root = gdk_get_default_root_window();
      GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, kScreenWidth, kScreenHeight);
      if (shot == nullptr) return false;
      const std::string path = std::string(folder) + "/" + name + ".png";
      const bool saved = gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr);
      g_object_unref(shot);
      return saved;
    });
  }

  std::unique_ptr<webview::GtkWebviewApplication> app;

 private:
  std::mutex mutex_;
  std::map<std::string, PageReport> pages_;
};

// Each window's page area is exactly the inner size of its surface, below the menu bar.
TEST(WindowsGui, EachPageAreaHasItsExactInnerSize) {
  DesktopApp desktop;
  ASSERT_TRUE(desktop.app);
  ASSERT_TRUE(desktop.build().ok());
  const std::map<std::string, webview::Size> expected = {
      {"main", {960, 760}}, {"settings", {720, 680}}, {"about", {420, 410}}, {"updates", {500, 360}}};
  std::map<std::string, std::optional<PageReport>> seen;
  std::map<std::string, std::string> geometry;
  EXPECT_EQ(desktop.run([&] {
    for (auto surface : {DesktopSurface::Settings, DesktopSurface::About, DesktopSurface::Updates}) {
      EXPECT_TRUE(desktop.on_main([&] { return app_windows::open(*desktop.app, surface).ok(); }));
    }
    for (const auto& [label, size] : expected) seen[label] = desktop.wait_for_page(label, size);
    // Titles name the application in the task list.
    for (const char* title : {"Settings — Tarnwick", "About Tarnwick", "Software Update — Tarnwick"}) {
      geometry[title] =
          DesktopSession::display->run({"xdotool", "getwindowgeometry", find_window(title)}).output;
    }
    desktop.screenshot("windows");
  }),
            0);
  for (const auto& [label, size] : expected) {
    SCOPED_TRACE(label);
    ASSERT_TRUE(seen[label].has_value()) << "the page never reported";
    EXPECT_EQ(seen[label]->size.width, size.width);
    EXPECT_EQ(seen[label]->size.height, size.height);
  }
  // Created windows are centred on the screen (the title bar moves them down a little).
  for (const auto& [title, text] : geometry) {
    SCOPED_TRACE(title);
    int x = 0, y = 0, width = 0, height = 0;
    const auto position = text.find("Position: ");
    const auto size = text.find("Geometry: ");
    ASSERT_TRUE(position != std::string::npos && size != std::string::npos) << text;
    ASSERT_EQ(std::sscanf(text.c_str() + position, "Position: %d,%d", &x, &y), 2);
    ASSERT_EQ(std::sscanf(text.c_str() + size, "Geometry: %dx%d", &width, &height), 2);
    EXPECT_NEAR(x + width / 2, kScreenWidth / 2, 8);
    EXPECT_NEAR(y + height / 2, kScreenHeight / 2, 40);
  }
}

// The close button hides a surface; opening it again shows the same window with the same page.
TEST(WindowsGui, CloseHidesAndReopenShowsTheSameWindow) {
  DesktopApp desktop;
  ASSERT_TRUE(desktop.app);
  ASSERT_TRUE(desktop.build().ok());
  std::string first_window, second_window;
  std::optional<PageReport> first_page, second_page;
  bool hidden_after_close = false, exists_after_close = false, shown_again = false;
  bool main_hidden = false, main_back = false;
  std::string main_geometry_before, main_geometry_after;
  EXPECT_EQ(desktop.run([&] {
    EXPECT_TRUE(
        desktop.on_main([&] { return app_windows::open(*desktop.app, DesktopSurface::Settings).ok(); }));
    first_page = desktop.wait_for_page("settings", {720, 680});
    first_window = find_window("Settings — Tarnwick");
    EXPECT_TRUE(xdotool({"windowactivate", "--sync", first_window}));
    EXPECT_TRUE(xdotool({"key", "alt+F4"}));  // openbox closes the active window
    hidden_after_close = eventually(
        [&] { return !desktop.on_main([&] { return desktop.app->is_visible("settings").value(); }); });
    exists_after_close = desktop.on_main([&] { return desktop.app->has_window("settings"); });

    EXPECT_TRUE(
        desktop.on_main([&] { return app_windows::open(*desktop.app, DesktopSurface::Settings).ok(); }));
    shown_again = eventually(
        [&] { return desktop.on_main([&] { return desktop.app->is_visible("settings").value(); }); });
    second_window = find_window("Settings — Tarnwick");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    second_page = desktop.page("settings");

    // The main window hides too, and comes back where it was.
    const std::string main_window = find_window("Tarnwick");
    main_geometry_before = geometry_of(main_window);
    EXPECT_TRUE(xdotool({"windowactivate", "--sync", main_window}));
    EXPECT_TRUE(xdotool({"key", "alt+F4"}));
    main_hidden =
        eventually([&] { return !desktop.on_main([&] { return desktop.app->is_visible("main").value(); }); });
    EXPECT_TRUE(desktop.on_main([&] { return app_windows::open(*desktop.app, DesktopSurface::Main).ok(); }));
    main_back = eventually([&] { return geometry_of(main_window) == main_geometry_before; });
    main_geometry_after = geometry_of(main_window);
    desktop.screenshot("reopened");
  }),
            0);
  EXPECT_TRUE(hidden_after_close);
  EXPECT_TRUE(exists_after_close);
  EXPECT_TRUE(shown_again);
  EXPECT_FALSE(first_window.empty());
  EXPECT_EQ(second_window, first_window) << "the same X window";
  ASSERT_TRUE(first_page && second_page);
  EXPECT_EQ(second_page->instance, first_page->instance) << "the page was not loaded again";
  EXPECT_TRUE(main_hidden);
  EXPECT_TRUE(main_back);
  EXPECT_EQ(main_geometry_after, main_geometry_before);
}

// Focus moving to another program's window is a loss of application focus: the vault's lock
// counter moves once, however many trackers see it, and focus coming back does not move it (a
// grant taken as the window came forward stays claimable).
TEST(WindowsGui, FocusOnAForeignWindowMovesTheLockCounterOnce) {
  vault_runtime::test::Harness harness;
  auto runtime = harness.make_vault();
  DesktopApp desktop;
  ASSERT_TRUE(desktop.app);
  ASSERT_TRUE(desktop.build(runtime).ok());
  // Every focus event and run-loop pass that the last activation caused has been handled.
  auto settle = [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    desktop.on_main([] { return true; });
  };
  std::uint64_t before = 0, after_loss = 0, after_gain = 0;
  bool active_at_start = false, lost = false, regained = false;
  EXPECT_EQ(desktop.run([&] {
    desktop.wait_for_page("main", {960, 760});
    const std::string main_window = find_window("Tarnwick");
    EXPECT_TRUE(xdotool({"windowactivate", "--sync", main_window}));
    active_at_start = eventually([&] { return runtime->window_active(); });
    settle();
    before = runtime->lock_counter();

    EXPECT_TRUE(DesktopSession::display->start({"xmessage", "-geometry", "+0+0", "a foreign window"}));
    EXPECT_TRUE(xdotool({"search", "--sync", "--class", "Xmessage", "windowactivate", "--sync"}));
    lost = eventually([&] { return !runtime->window_active(); });
    settle();
    after_loss = runtime->lock_counter();
    desktop.screenshot("foreign");

    EXPECT_TRUE(xdotool({"windowactivate", "--sync", main_window}));
    regained = eventually([&] { return runtime->window_active(); });
    settle();
    after_gain = runtime->lock_counter();
  }),
            0);
  EXPECT_TRUE(active_at_start);
  EXPECT_TRUE(lost);
  EXPECT_EQ(after_loss, before + 1);
  EXPECT_TRUE(regained);
  EXPECT_EQ(after_gain, after_loss);
  vault_runtime::test::stop_and_wait(*runtime);
}

}  // namespace
}  // namespace tarnwick::shell
