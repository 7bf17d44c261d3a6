// The UI shell check on the fake framework: its report reading and validation, its synthetic
// answers and commands, and whole runs in which the test plays the four pages.
#include "shell_checks/ui_probe.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <sstream>
#include <thread>

#include "adapters/tests/support/temp_dir.h"
#include "contracts/json_form.h"
#include "localization/controller.h"
#include "shell/app_windows/requests.h"
#include "shell/appearance/appearance.h"
#include "shell_checks/probe_script.h"
#include "shell_checks/ui_probe_steps.h"
#include "webview/fake/fake_application.h"

namespace tarnwick::ui_probe {
namespace {

using adapters_testing::TempDir;
using ::testing::HasSubstr;
using webview::FakeApplication;

// The loop of refused inputs checks just this prefix and leaves the rest of each message open; the
// missing-key case and the short array among the commands pin the full text.
constexpr std::string_view kReaderError = "invalid args `report` for command `ui_probe_ready`: ";

// Reading is lenient in two places only: the four keys may come in any order, and the outer object
// may hold other keys, such as "x" here. An extra key inside the report is refused. The array form
// goes by position: width, height, controls, valid.
TEST(UiProbeReport, IsReadAsAnObjectOfExactlyItsFourKeysOrAnArrayOfItsValues) {
  const Report expected{960, 760, 7, true};
  EXPECT_EQ(read_report(R"({"report":{"width":960,"height":760,"controls":7,"valid":true}})").value(), expected);
  EXPECT_EQ(read_report(R"({"report":{"valid":true,"controls":7,"height":760,"width":960},"x":1})").value(), expected);
  EXPECT_EQ(read_report(R"({"report":[960,760,7,true]})").value(), expected);
  // 4294967295 is the largest value 32 unsigned bits can hold; the loop below refuses 4294967296,
  // one more. Zeros and a false verdict are still read without error, because judging a report is
  // left to validate().
  EXPECT_EQ(read_report(R"({"report":[4294967295,0,0,false]})").value(), (Report{4294967295u, 0, 0, false}));

  // Each entry breaks one rule: a missing, extra or repeated key, a negative, fractional, too
  // large or quoted number, a number in place of the boolean, a short array, a plain string,
  // cut-off JSON. None may be converted or filled in with a default.
  for (const char* args : {
           R"({})",
           R"([])",
           R"({"report":{"width":960,"height":760,"controls":7}})",
           R"({"report":{"width":960,"height":760,"controls":7,"valid":true,"depth":1}})",
           R"({"report":{"width":960,"width":960,"height":760,"controls":7,"valid":true}})",
           R"({"report":{"width":-1,"height":760,"controls":7,"valid":true}})",
           R"({"report":{"width":2.5,"height":760,"controls":7,"valid":true}})",
           R"({"report":{"width":4294967296,"height":760,"controls":7,"valid":true}})",
           R"({"report":{"width":"960","height":760,"controls":7,"valid":true}})",
           R"({"report":{"width":960,"height":760,"controls":7,"valid":1}})",
           R"({"report":[960,760,7]})",
           R"({"report":"960x760"})",
           R"({"report":)",
       }) {
    SCOPED_TRACE(args);
    auto read = read_report(args);
    ASSERT_FALSE(read.ok());
    EXPECT_THAT(read.error(), ::testing::StartsWith(std::string(kReaderError)));
  }
  EXPECT_EQ(read_report("{}").error(),
            std::string(kReaderError) + "command ui_probe_ready missing required key report");
}

// The order matters because a run prints this text in its INFO lines, which are compared character
// by character. ProbeRun::report also builds its payload with it, so what is written here must be
// readable by read_report.
TEST(UiProbeReport, IsWrittenCompactlyInFieldOrder) {
  EXPECT_EQ(to_json(Report{420, 410, 6, false}), R"({"width":420,"height":410,"controls":6,"valid":false})");
}

TEST(UiProbeReport, PassesOnlyAKnownWindowWithItsVerdictAndEnoughRoomAndControls) {
  // The exact lower limits, which still pass: 350 wide, 300 high, 2 controls. The failing cases
  // below go one under a single limit (349, 299 or 1), or keep generous sizes and break only the
  // verdict or the label.
  const Report least{350, 300, 2, true};
  for (const char* label : {"main", "settings", "about", "updates"}) EXPECT_TRUE(validate(label, least).ok()) << label;
  struct Case {
    std::string label;
    Report report;
  };
  for (const Case& c : {Case{"main", {349, 300, 2, true}}, Case{"main", {350, 299, 2, true}},
                        Case{"main", {350, 300, 1, true}}, Case{"main", {960, 760, 9, false}},
                        Case{"diagnostics", {960, 760, 9, true}}}) {
    SCOPED_TRACE(c.label + " " + to_json(c.report));
    EXPECT_EQ(validate(c.label, c.report).error(),
              "The native " + c.label + " renderer did not produce its expected controls.");
  }
}

// The pages receive these records as JSON, so names, order and nulls are all pinned. Note that the
// epoch is a string while the counts are numbers.
TEST(UiProbeAnswers, AreTheFixedSyntheticRecords) {
  EXPECT_EQ(contracts::to_json(vault_status()),
            R"({"state":"locked","epoch":"1","capturing":false,"captureIssue":null,"captureSkippedCount":0,)"
            R"("captureInitializing":false,"entryCount":null,"error":null,"dataLocation":"Synthetic UI probe",)"
            R"("autoLock":{"focusLossSeconds":60,"inactivitySeconds":300},)"
            R"("sensitivity":{"enabled":true,"personalData":false}})");
  const std::string desktop = contracts::to_json(desktop_settings());
  // Only the start and the end of the record are compared, which leaves the first part of the
  // policy address open.
  EXPECT_THAT(desktop, ::testing::StartsWith(
                           R"({"openShortcut":null,"shortcutEnabled":false,"shortcutActive":false,)"
                           R"("shortcutError":null,"platform":"macos","developmentBuild":false,"privacyPolicyUrl":")"));
  EXPECT_THAT(desktop, ::testing::EndsWith(R"(/tarnwick/privacy-policy-en.html"})"));
}

TEST(UiProbeSettingsTitle, IsWrittenInDebugNotation) {
  EXPECT_EQ(debug_text(std::string("Shortcuts")), R"(Ok("Shortcuts"))");
  EXPECT_EQ(debug_text(std::string("a \"b\" \\ c\nd\x01")), R"(Ok("a \"b\" \\ c\nd\u{1}"))");
  EXPECT_EQ(debug_text(std::string("Raccourcis clavier")), R"(Ok("Raccourcis clavier"))");
  // The error's text stands bare inside Err, without the quotes that a title gets inside Ok.
  EXPECT_EQ(debug_text(err(webview::Error::window_not_found())), "Err(window not found)");
}

TEST(UiProbeScript, CarriesItsValuesAsStringLiterals) {
  const std::string script = probe_script("settings", "0.4.0", "Short\"cuts</script>");
  // The quote inside the third value has to be escaped, or it would end the literal and break the
  // script. The closing script tag passes through unchanged. The order of the arguments is window
  // label, version, expected settings title.
  EXPECT_THAT(script, HasSubstr(R"JS(})("settings", "0.4.0", "Short\"cuts</script>");)JS"));
  EXPECT_THAT(script, HasSubstr("window.__TARNWICK_IPC__.invoke"));
}

// Only the main window is configured; the other three are merely permitted, and exist once
// something opens them. The product name and title are the ordinary ones, so that a run can be
// seen to replace them.
webview::Context probe_context() {
  webview::Context context;
  context.product_name = "Tarnwick";
  context.version = "0.4.0";
  webview::WindowConfig main;
  main.label = "main";
  main.title = "Tarnwick";
  context.windows.push_back(main);
  context.permitted_windows = {"main", "settings", "about", "updates"};
  return context;
}

// The reply's envelope once the fake has delivered it.
std::string reply(FakeApplication& app, const std::shared_ptr<webview::FakeReply>& answer) {
  // The test's own thread has to pump the fake for a reply to arrive. 5000 rounds with a pause of
  // 1 ms give it at least five seconds before the envelope is read as it stands.
  for (int i = 0; i < 5000 && !answer->arrived(); ++i) {
    app.pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return answer->envelope();
}

// The folder is declared before the application and so outlives it, along with the settings files
// that the managed state uses. The build step manages by hand the language, appearance and request
// state, which handle_command is given here without a whole run.
TEST(UiProbeCommands, AnswerFourteenNamesWithoutTheVaultAndLeaveTheRestUnknown) {
  TempDir dir;
  FakeApplication app(probe_context());
  ASSERT_TRUE(app.build([&](webview::Application& a) -> webview::Result<void> {
    a.state().manage(localization::setup(dir / "ui-language.json"));
    appearance::setup(a, dir / "ui-appearance.json");
    a.state().manage(std::make_shared<app_windows::Requests>());
    return {};
  }).ok());
  app.set_command_handler([&app](webview::CommandCall& call) { return handle_command(app, call); });

  struct Case {
    std::string label, name, args, envelope;
  };
  // The label is the calling window, and it decides some answers: the title command is refused to
  // main, but from settings it gets as far as finding that no settings window exists yet. Errors
  // come in two shapes, a plain string or an object with key and detail, and the page can tell
  // them apart.
  const std::vector<Case> cases = {
      {"main", "vault_status", "{}", R"({"ok":true,"value":)" + contracts::to_json(vault_status()) + "}"},
      {"settings", "desktop_settings", "{}", R"({"ok":true,"value":)" + contracts::to_json(desktop_settings()) + "}"},
      {"about", "record_activity", "{}", R"({"ok":true,"value":null})"},
      {"updates", "check_updates", "{}",
       R"({"ok":true,"value":{"state":"up_to_date","latestVersion":null,"latestBuild":null,"minimumMacos":null}})"},
      {"settings", "startup_settings", "{}", R"({"ok":true,"value":{"state":"unsupported"}})"},
      {"settings", "language_settings", "{}",
       R"({"ok":true,"value":)" +
           contracts::to_json(app.state().get<localization::LanguageController>()->snapshot()) + "}"},
      {"main", "ui_probe_title", "{}", R"({"ok":false,"error":"Only Settings may report its pane title."})"},
      {"settings", "ui_probe_title", "{}", R"({"ok":false,"error":"window not found"})"},
      {"main", "ui_probe_ready", R"({"report":[1,2,3]})",
       R"({"ok":false,"error":"invalid args `report` for command `ui_probe_ready`: invalid length 3, expected a Report of 4 values"})"},
      {"main", "set_settings_pane", R"({"pane":"security"})",
       R"({"ok":false,"error":{"key":"settings.windowError","detail":"Only Settings can select its pane."}})"},
      {"main", "set_settings_pane", R"({"pane":"other"})",
       R"({"ok":false,"error":"invalid args `pane` for command `set_settings_pane`: unknown variant `other`, expected one of `general`, `security`, `shortcuts`"})"},
      {"main", "close_surface", "{}",
       R"({"ok":false,"error":{"key":"settings.windowError","detail":"This window cannot be closed by this action."}})"},
      {"about", "take_update_request", "{}", R"({"ok":true,"value":false})"},
      {"about", "appearance_settings", "{}",
       R"({"ok":false,"error":{"key":"error.unknown","detail":"This window cannot access the requested vault operation."}})"},
      {"main", "unlock_vault", "{}", R"({"ok":false,"error":"Command unlock_vault not found"})"},
      {"settings", "set_open_shortcut", R"({"preferences":{"openShortcut":null,"enabled":false}})",
       R"({"ok":false,"error":"Command set_open_shortcut not found"})"},
      {"main", "run_security_probe", "{}", R"({"ok":false,"error":"Command run_security_probe not found"})"},
  };
  // All cases share one application, so their order counts: take_update_request must answer false
  // here, before the updates surface is opened further down.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label + " " + c.name);
    EXPECT_EQ(reply(app, app.invoke(c.label, c.name, c.args)), c.envelope);
  }
  const std::string info = reply(app, app.invoke("about", "app_info"));
  EXPECT_THAT(info, HasSubstr(R"("name":"Tarnwick","version":"0.4.0")"));
  // The window commands of the application itself.
  EXPECT_EQ(reply(app, app.invoke("main", "open_surface", R"({"surface":"updates"})")), R"({"ok":true,"value":null})");
  // The same command answered false to about in the table; now that open_surface has asked for
  // updates, the updates window gets true.
  EXPECT_EQ(reply(app, app.invoke("updates", "take_update_request")), R"({"ok":true,"value":true})");
  // The table shows the same command refused to about, so this answer depends on the calling
  // window. With a fresh settings file, menu-bar-only mode is on and the Dock icon hidden.
  EXPECT_EQ(reply(app, app.invoke("settings", "appearance_settings")),
            R"({"ok":true,"value":{"menuBarOnly":true,"dockVisible":false,"supported":true,"error":null}})");
}

// A whole run of the check on this thread, on the fake, while the test plays the pages from
// another thread.
class ProbeRun {
 public:
  // The factory lambda captures this, so a ProbeRun must stay where it was built. dir is declared
  // before options, so its path is ready to be copied here.
  ProbeRun() {
    options.probe_directory = [path = dir.path()] { return Result<std::filesystem::path, std::string>(path); };
    options.make_application = [this](webview::Context context) -> webview::Result<std::shared_ptr<webview::Application>> {
      // Copied first, because the next line moves the context into the fake.
      made_context = context;
      auto app = std::make_shared<FakeApplication>(std::move(context));
      // Runs before the pointer is published, so injected failures and focus settings are in place
      // before the player thread can act.
      if (prepare) prepare(*app);
      fake.store(app.get());
      // A second owner besides the check: the player uses a raw pointer and may still be posting
      // after the check has let go of its own reference.
      kept = app;
      return std::shared_ptr<webview::Application>(app);
    };
    // With no watchdog, a run ends only through a report, a failure or a quit, so the pages of
    // each test must bring one about. The timeout tests therefore do not depend on the speed of
    // the machine.
    options.watchdog = std::nullopt;
    options.focus_limit = std::chrono::milliseconds(0);
    options.out = &out;
    options.err = &errs;
  }

  shell_checks::CheckResult run(const std::function<void(ProbeRun&)>& pages) {
    // The player spins until the factory has published the fake. It suits only runs that get as
    // far as making the application; with an earlier refusal the join below would wait forever.
    std::thread player([&] {
      while (!fake.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      pages(*this);
    });
    // Blocks this thread as the check's main thread until the check finishes; everything the
    // player does to the fake reaches it through on_main.
    auto result = ui_probe::run(probe_context(), options);
    // The pages may still be inside a post to the instance: it goes only after them.
    player.join();
    kept.reset();
    return result;
  }

  // Runs `f` on the check's main thread; false once its loop has ended.
  bool on_main(std::function<void(FakeApplication&)> f) {
    // Shared with the posted task, which may still run after this function has given up waiting; a
    // promise on the stack would be gone by then.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    FakeApplication* app = fake.load();
    // A refused post means the loop takes no more work, which callers treat as the end of the run
    // rather than as a test failure.
    if (!app->post([app, done, f] {
          f(*app);
          done->set_value();
        }).ok())
      return false;
    if (finished.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return false;
    try {
      finished.get();
      return true;
    } catch (const std::future_error&) {
      return false;  // dropped when the loop ended
    }
  }

  // Waits until the window exists and is shown.
  bool shown(const std::string& label) {
    // Polls, because the next window is opened by the check itself in answer to the previous
    // report. 2000 tries with 1 ms between them allow at least two seconds; false means either
    // that the window never showed or that the run is over.
    for (int i = 0; i < 2000; ++i) {
      bool visible = false;
      if (!on_main([&](FakeApplication& app) {
            // Windows are looked up on the main thread, which creates them. The pointer is null
            // until the check has opened this one.
            const auto* w = app.window(label);
            visible = w && w->visible;
          }))
        return false;
      if (visible) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  void load(const std::string& label) {
    // Finishing a load is what makes the check start its probe script in that window. The fake
    // only records the script, so the test must send the report itself.
    on_main([&](FakeApplication& app) { app.finish_load(label); });
  }
  void report(const std::string& label, const Report& r) {
    on_main([&](FakeApplication& app) { app.invoke(label, "ui_probe_ready", R"({"report":)" + to_json(r) + "}"); });
  }
  // What the settings page does when the probe script clicks its shortcuts tab.
  void select_shortcuts() {
    // Has to come before the settings report: the check compares the window's title with the
    // selected pane, and without this step the run ends with kTitleNotFollowed.
    on_main([](FakeApplication& app) { app.invoke("settings", "set_settings_pane", R"({"pane":"shortcuts"})"); });
  }
  void quit() {
    on_main([](FakeApplication& app) { app.exit(0); });
  }

  TempDir dir;
  Options options;
  std::function<void(FakeApplication&)> prepare;
  std::atomic<FakeApplication*> fake{nullptr};
  std::shared_ptr<FakeApplication> kept;
  std::optional<webview::Context> made_context;
  std::ostringstream out, errs;
};

// Sizes and counts differ from window to window, so a line printed for the wrong window would
// show. All lie above the limits of 350, 300 and 2, the updates window closest with 3 controls.
const Report kMain{960, 760, 12, true};
const Report kSettings{720, 680, 24, true};
const Report kAbout{420, 410, 5, true};
const Report kUpdates{500, 360, 3, true};

// The pages of a run that goes well, up to and including `last`.
void play_until(ProbeRun& p, std::string_view last) {
  p.load("main");
  p.report("main", kMain);
  // Loading a window before it is shown would come too early, so each stage waits for the one the
  // last report opened. If the check has already failed, shown() is false and the remaining pages
  // are skipped.
  if (last == "main" || !p.shown("settings")) return;
  p.load("settings");
  p.select_shortcuts();
  p.report("settings", kSettings);
  if (last == "settings" || !p.shown("about")) return;
  p.load("about");
  p.report("about", kAbout);
  if (last == "about" || !p.shown("updates")) return;
  p.load("updates");
  p.report("updates", kUpdates);
}

TEST(UiProbeRun, ChecksTheFourWindowsInTurnAndAnswersSixLines) {
  ProbeRun p;
  std::vector<std::string> scripts;
  std::string main_title;
  auto result = p.run([&](ProbeRun& run) {
    run.load("main");
    run.load("main");
    // Copied inside the run, since the window is gone afterwards. It also comes before play_until,
    // which loads main a third time, so exactly the two loads above are counted.
    run.on_main([&](FakeApplication& app) {
      scripts = app.window("main")->scripts;
      main_title = app.title("main").value();
    });
    play_until(run, "updates");
  });
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result.value(),
            (std::vector<std::string>{
                "Native main WebView rendered 12 controls in 960x760 logical pixels.",
                "Native settings WebView rendered 24 controls in 720x680 logical pixels.",
                "Native about WebView rendered 5 controls in 420x410 logical pixels.",
                "Native updates WebView rendered 3 controls in 500x360 logical pixels.",
                "Settings focus restoration and closed-window cancellation passed without vault access.",
                "Native shell rendering passed with synthetic controllers and no vault, clipboard or Keychain access.",
            }));
  // The title line follows the settings report and precedes the about report, so the order shows
  // when the title was read. The PASS lines are not here: the caller gets them as the result.
  EXPECT_EQ(p.out.str(),
            "INFO: Native main renderer: {\"width\":960,\"height\":760,\"controls\":12,\"valid\":true}.\n"
            "INFO: Native settings renderer: {\"width\":720,\"height\":680,\"controls\":24,\"valid\":true}.\n"
            "INFO: Native settings title: Ok(\"Shortcuts\").\n"
            "INFO: Native about renderer: {\"width\":420,\"height\":410,\"controls\":5,\"valid\":true}.\n"
            "INFO: Native updates renderer: {\"width\":500,\"height\":360,\"controls\":3,\"valid\":true}.\n");
  // The context passed in was named "Tarnwick"; the run renames it before the application is made,
  // and the main window's title follows.
  EXPECT_EQ(p.made_context->product_name, "Tarnwick UI Probe");
  EXPECT_EQ(main_title, "Tarnwick UI Probe");
  ASSERT_EQ(scripts.size(), 2u) << "one script per finished load";
  EXPECT_THAT(scripts[0], HasSubstr(R"(})("main", "0.4.0", "Shortcuts");)"));
  EXPECT_EQ(p.errs.str(), "");
}

TEST(UiProbeRun, FinishesWithTheFirstFailureOfAWindowRule) {
  struct Case {
    const char* name;
    std::function<void(FakeApplication&)> prepare;
    std::function<void(ProbeRun&)> pages;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a report out of order", nullptr,
       [](ProbeRun& p) {
         // After main the check expects settings, so a valid report from about is still a failure.
         p.load("main");
         p.report("main", kMain);
         p.report("about", kAbout);
       },
       std::string(kOutOfOrder)},
      {"a report that fails validation", nullptr, [](ProbeRun& p) { p.report("main", {349, 760, 12, true}); },
       "The native main renderer did not produce its expected controls."},
      {"settings outside the active app", [](FakeApplication& app) { app.set_active(false); },
       [](ProbeRun& p) { play_until(p, "settings"); }, std::string(kSettingsNotActive)},
      {"a settings title that did not follow its pane", nullptr,
       [](ProbeRun& p) {
         // Plays settings by hand in order to leave out select_shortcuts, so the title never
         // changes to the shortcuts pane. The results of shown() can be ignored, because later
         // posts do nothing once the run has ended.
         play_until(p, "main");
         p.shown("settings");
         p.report("settings", kSettings);
         p.shown("about");
         p.report("about", kAbout);
       },
       std::string(kTitleNotFollowed)},
      {"a window manager that keeps the focus", [](FakeApplication& app) { app.ignore_focus_requests(true); },
       [](ProbeRun& p) { play_until(p, "about"); }, std::string(kFocusNotReturned)},
      {"a window that cannot be opened", nullptr,
       [](ProbeRun& p) {
         // Armed while main is already open and before its report, so the failure hits the next
         // window to be created, settings.
         p.on_main([](FakeApplication& app) { app.fail_next("create_window"); });
         play_until(p, "main");
       },
       "injected failure of create_window"},
      {"a quit before the last report", nullptr,
       [](ProbeRun& p) {
         // Two windows have reported and two have not, so the quit gives the timeout text although
         // no time limit was set.
         play_until(p, "settings");
         p.quit();
       },
       std::string(kTimedOut)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder and application for each case, so no settings file or injected failure carries
    // over to the next.
    ProbeRun p;
    p.prepare = c.prepare;
    auto result = p.run(c.pages);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.expected);
  }
}

TEST(UiProbeRun, TakesOneReportPerWindowAndNoneOnceFinished) {
  ProbeRun p;
  auto result = p.run([](ProbeRun& run) {
    run.report("main", kMain);
    // These values would fail validation, yet the run goes on and prints no second line for main:
    // a repeated report is dropped before it is judged.
    run.report("main", {1, 1, 0, false});  // the page loaded again
    run.report("about", kAbout);          // out of order: finishes the check
    run.report("settings", kSettings);    // too late
  });
  EXPECT_EQ(result.error(), kOutOfOrder);
  // The about report is printed although it is refused, so printing comes before the order check.
  // The settings report leaves no line, since the check had finished.
  EXPECT_EQ(p.out.str(),
            "INFO: Native main renderer: {\"width\":960,\"height\":760,\"controls\":12,\"valid\":true}.\n"
            "INFO: Native about renderer: {\"width\":420,\"height\":410,\"controls\":5,\"valid\":true}.\n");
}

TEST(UiProbeRun, AScriptThatCannotBeStartedIsReportedAndTheCheckWaits) {
  ProbeRun p;
  // The failure is armed before the first load, so it hits main's probe script. It is written to
  // the error stream without finishing the check, and only the quit ends the run.
  p.prepare = [](FakeApplication& app) { app.fail_next("evaluate"); };
  auto result = p.run([](ProbeRun& run) {
    run.load("main");
    run.quit();
  });
  EXPECT_EQ(result.error(), kTimedOut);
  EXPECT_EQ(p.errs.str(), "Could not inspect native UI probe: injected failure of evaluate\n");
}

TEST(UiProbeRun, RefusesOutsideAProbeBundleAndReportsABuildFailure) {
  ProbeRun outside;
  outside.options.probe_directory = [] {
    return Result<std::filesystem::path, std::string>(
        err(std::string("Only an isolated probe bundle may use a probe directory.")));
  };
  // Called directly rather than through ProbeRun::run, whose player would wait for an application
  // that is never made. The empty made_context confirms that the refusal came before the factory
  // was called.
  EXPECT_EQ(ui_probe::run(probe_context(), outside.options).error(),
            "Only an isolated probe bundle may use a probe directory.");
  EXPECT_FALSE(outside.made_context.has_value());

  ProbeRun broken;
  broken.prepare = [](FakeApplication& app) { app.fail_next("set_menu"); };
  // Here the factory does run and the build then fails; its error comes back unchanged, before any
  // window has reported.
  EXPECT_EQ(ui_probe::run(probe_context(), broken.options).error(), "injected failure of set_menu");
  EXPECT_EQ(broken.out.str(), "");
}

}  // namespace
}  // namespace tarnwick::ui_probe
