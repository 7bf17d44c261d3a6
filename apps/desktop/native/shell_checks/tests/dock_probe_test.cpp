// The Dock visibility check on the fake framework: its whole run, its refusals, and each step's
// failure through a double that fails at that step.
#include "shell_checks/dock_probe.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "adapters/tests/support/temp_dir.h"
#include "shell/app_windows/requests.h"
#include "shell/system_tray/tray.h"
#include "webview/fake/fake_application.h"

namespace tarnwick::appearance {
namespace {

using adapters_testing::TempDir;
using webview::FakeApplication;

// A second copy of the texts, since the check's own list is private to its source file; wording
// and order must be changed in both places.
const std::vector<std::string> kPassed = {
    "Default startup hides the Dock icon and retains the status menu.",
    "Showing the Dock icon persists through a real settings reload and window reopen.",
    "Menu-bar-only mode keeps the window usable and status menu present.",
    "The isolated Dock probe did not initialize a vault or clipboard collector.",
};

webview::Context probe_context() {
  webview::Context context;
  context.product_name = "Tarnwick";
  webview::WindowConfig main;
  main.label = "main";
  main.title = "Tarnwick";
  // Deliberately visible, so that a hidden window at the factory shows that run_probe changed it.
  main.visible = true;
  context.windows.push_back(main);
  context.permitted_windows = {"main", "settings", "about", "updates"};
  return context;
}

std::string read_file(const std::filesystem::path& path) {
  // Reads the raw bytes, white space included, so comparisons are exact. A file that cannot be
  // opened gives an empty string.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The check's options on the fake, in `dir`; `prepare` acts on the fake before it is handed over.
struct FakeRun {
  // The factory captures this object's address, so a FakeRun must stay alive and in place while
  // its options are used; a copy's factory would still count into the original. The folder path is
  // captured by value.
  explicit FakeRun(const TempDir& dir) {
    options.probe_directory = [path = dir.path()] { return Result<std::filesystem::path, std::string>(path); };
    options.make_application = [this](webview::Context context) -> webview::Result<std::shared_ptr<webview::Application>> {
      ++made;
      // Recorded before the context is moved into the fake on the next line.
      for (const auto& window : context.windows) visible_at_start.push_back(window.visible);
      auto app = std::make_unique<FakeApplication>(std::move(context));
      // Runs before the application is built, so a failure injected here can strike a step of the
      // build.
      if (prepare) prepare(*app);
      return std::shared_ptr<webview::Application>(std::move(app));
    };
  }
  ProbeOptions options;
  std::function<void(FakeApplication&)> prepare;
  // Counts factory calls; zero proves that a refusal came before any instance was made.
  int made = 0;
  std::vector<bool> visible_at_start;
};

TEST(DockProbe, RunsItsOwnInstanceWithHiddenWindowsAndEndsInMenuBarOnlyMode) {
  TempDir dir;
  FakeRun run(dir);
  EXPECT_EQ(run_probe(probe_context(), run.options).value(), kPassed);
  EXPECT_EQ(run.visible_at_start, std::vector<bool>{false});
  // The last change returns to menu-bar-only mode, so the file left behind says true. Comparing
  // the whole text also pins the file's format.
  EXPECT_EQ(read_file(dir / "appearance-probe-settings.json"), R"({"version":1,"menu_bar_only":true})");
}

TEST(DockProbe, RefusesBeforeAnyApplicationExists) {
  TempDir dir;
  std::filesystem::create_directory(dir / "kept");
  std::ofstream(dir / "file") << "{}";
  // The target is never created, so a test that followed the link would take the path for free.
  std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
  struct Case {
    const char* name;
    Result<std::filesystem::path, std::string> directory;
    std::string leftover;  // made to stand at the probe path
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"outside a probe bundle", err(std::string("Only an isolated probe bundle may use a probe directory.")), "",
       "Only an isolated probe bundle may use a probe directory."},
      {"a leftover file", dir / "file-dir", "file", std::string(kProbeSettingsPresent)},
      {"a leftover folder", dir / "kept-dir", "kept", std::string(kProbeSettingsPresent)},
      {"a dangling link", dir / "link-dir", "dangling", std::string(kProbeSettingsPresent)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case with an error has no folder, so there is nothing to prepare for it.
    if (c.directory.ok()) {
      std::filesystem::create_directory(c.directory.value());
      // Renaming moves the link itself and not its target, so the dangling link arrives at the
      // probe path unchanged.
      std::filesystem::rename(dir / c.leftover, c.directory.value() / kProbeSettingsFile);
    }
    FakeRun run(dir);
    run.options.probe_directory = [&] { return c.directory; };
    EXPECT_EQ(run_probe(probe_context(), run.options).error(), c.expected);
    EXPECT_EQ(run.made, 0);
  }
  // The refused run must leave the earlier content as it was.
  EXPECT_EQ(read_file(dir / "file-dir" / kProbeSettingsFile), "{}");
}

TEST(DockProbe, AnInstanceThatCannotBeBuiltOrRunGivesItsReason) {
  struct Case {
    const char* name;
    std::function<void(FakeApplication&)> prepare;
    std::string expected;
  };
  // The first two cases fail inside build, and the injected text must come through unchanged. The
  // third ends the loop before Ready, so nothing is stored in the slot.
  const std::vector<Case> cases = {
      {"the window", [](FakeApplication& app) { app.fail_next("create_window"); }, "injected failure of create_window"},
      {"the menus", [](FakeApplication& app) { app.fail_next("set_menu"); }, "injected failure of set_menu"},
      {"ended before it was ready", [](FakeApplication& app) { app.request_system_exit(); },
       std::string(kProbeDidNotRun)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case keeps a settings file from one run from triggering the leftover
    // refusal in the next.
    TempDir dir;
    FakeRun run(dir);
    run.prepare = c.prepare;
    EXPECT_EQ(run_probe(probe_context(), run.options).error(), c.expected);
  }
  TempDir dir;
  FakeRun run(dir);
  // Replaces the factory altogether, to cover a failure before any application object exists.
  run.options.make_application = [](webview::Context) -> webview::Result<std::shared_ptr<webview::Application>> {
    return err(webview::Error("GTK could not be initialised: no display is available"));
  };
  EXPECT_EQ(run_probe(probe_context(), run.options).error(), "GTK could not be initialised: no display is available");
}

// Saves only its first `real` changes; later ones report success and write nothing.
class ForgetfulBackend final : public AppearanceBackend {
 public:
  explicit ForgetfulBackend(int real, std::optional<std::string> failure = std::nullopt)
      : real_(real), failure_(std::move(failure)) {}
  Result<void, std::string> save(const std::filesystem::path& path, bool menu_bar_only) override {
    // Checked before the counter, so each call fails, including a save meant to undo a change; the
    // expected text therefore ends with kRollbackIncomplete.
    if (failure_) return err(*failure_);
    // The count is compared before it is lowered: with 1, the first call sees 1 and writes, and
    // the second sees 0 and only claims success.
    if (real_-- <= 0) return {};
    return writer_.save(path, menu_bar_only);
  }

 private:
  int real_;
  std::optional<std::string> failure_;
  NativeBackend writer_;
};

// Keeps the Dock icon whatever it is asked.
class StubbornHost final : public ApplicationHost {
 public:
  platform::appearance::ActivationPolicy activation_policy() override {
    return platform::appearance::ActivationPolicy::Regular;
  }
  // The refusal surfaces as an error before the steps compare visibility, so the case expects the
  // rejection text and not kDefaultNotConfirmed.
  bool set_activation_policy(platform::appearance::ActivationPolicy) override { return false; }
  bool is_active() override { return true; }
};

// Calls verify_probe directly on a fake built here, because run_probe would always set up the
// controller and the status item that some cases leave out.
TEST(DockProbe, EachStepFailsWithItsOwnText) {
  struct Case {
    const char* name;
    std::shared_ptr<AppearanceBackend> backend;
    // Null stands for the framework's own host, here the fake's.
    std::shared_ptr<ApplicationHost> host;
    bool controller = true;
    bool status_item = true;
    // Name of the fake's call that is to fail once the build is done; empty injects nothing.
    std::string fail_next;
    std::string expected;
  };
  // The last two cases differ in how many saves are real. With 0, showing the icon works but no
  // file is written, so the reload still reads menu-bar-only. With 1, that first save writes false
  // and the final one is dropped, so the file still says false at the end.
  const std::vector<Case> cases = {
      {"no controller", std::make_shared<NativeBackend>(), nullptr, false, true, "",
       std::string(kProbeStateUnavailable)},
      {"the system keeps the Dock icon", std::make_shared<NativeBackend>(), std::make_shared<StubbornHost>(), true,
       true, "", "macOS rejected the requested activation policy."},
      {"no status item", std::make_shared<NativeBackend>(), nullptr, true, false, "",
       std::string(kDefaultNotConfirmed)},
      {"the change cannot be saved", std::make_shared<ForgetfulBackend>(0, "disk full"), nullptr, true, true, "",
       "disk full" + std::string(kRollbackIncomplete)},
      {"the main window cannot be shown", std::make_shared<NativeBackend>(), nullptr, true, true, "unminimize",
       "injected failure of unminimize"},
      {"the Dock-visible mode is not saved", std::make_shared<ForgetfulBackend>(0), nullptr, true, true, "",
       std::string(kDockVisibleNotPersisted)},
      {"the menu-bar-only mode is not saved", std::make_shared<ForgetfulBackend>(1), nullptr, true, true, "",
       std::string(kMenuBarOnlyNotRetained)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto path = dir / "appearance-probe-settings.json";
    FakeApplication app(probe_context());
    ASSERT_TRUE(app.build([&](webview::Application& a) -> webview::Result<void> {
      if (c.controller) setup(a, path, c.backend, c.host);
      a.state().manage(std::make_shared<app_windows::Requests>());
      // Leaving out the tray still returns success, so the build completes and the missing status
      // item is found by the check itself.
      return c.status_item ? system_tray::setup(a) : webview::Result<void>();
    }).ok());
    // Injected after the build, so that it strikes a step of the check and not the set-up.
    if (!c.fail_next.empty()) app.fail_next(c.fail_next);
    EXPECT_EQ(verify_probe(app, path).error(), c.expected);
  }
}

}  // namespace
}  // namespace tarnwick::appearance
