/*
 * Checks how the app's windows are opened, closed, titled and asked for authentication, using a
 * fake application that logs each call as text and can make the next call of a given name fail.
 * The fixture puts one shared Requests object into the app's managed state. Through it the tests
 * watch the pending update flag, the stored settings pane and the close counters of main and
 * settings. Comparing whole call logs pins the order of steps as well as the point where a failure
 * stops them. The open_surface tests also cross the main-thread queue, so their answers arrive
 * only once that queue is pumped, a time limit passes or scheduling fails.
 */
#include "shell/app_windows/app_windows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adapters/tests/support/temp_dir.h"
#include "localization/controller.h"
#include "localization/text.h"
#include "shell/tests/fake_shell.h"

namespace tarnwick::app_windows {
namespace {

using contracts::DesktopSurface;
using contracts::SettingsPane;
using contracts::UserMessage;
using shell::testing::Awaited;
using ::testing::ElementsAre;
using webview::FakeApplication;

using Events = std::vector<std::pair<std::string, std::string>>;

// Gives each test its own built app, so windows, events and injected failures cannot leak from one
// test into the next.
class AppWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = shell::testing::built_app();
    ASSERT_NE(app_, nullptr);
    // The app state and the fixture hold the same object, so a test can read or move a counter
    // directly and the tested functions see the change.
    requests_ = std::make_shared<Requests>();
    app_->state().manage(requests_);
    // Building the app may itself record calls. Clearing them here lets a test compare the
    // complete log with what it triggered.
    app_->clear_calls();
  }

  // Each event is a pair of name and payload, and an event without data carries the text "null".
  // The list builds up over the life of the window and is not emptied by clear_calls.
  Events main_events() const { return app_->window("main")->events; }

  std::unique_ptr<FakeApplication> app_;
  std::shared_ptr<Requests> requests_;
};

// The conceal event to main has to come first for each surface, before anything is shown. Main is
// unminimized where the others are created, and only main and updates get a further event after
// the focus step.
TEST_F(AppWindowsTest, EachSurfaceOpensInItsOrder) {
  struct Case {
    DesktopSurface surface;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {DesktopSurface::Main,
       {"emit main tarnwick-conceal", "unminimize main", "show main", "show_application", "focus main",
        "emit main tarnwick-open-history"}},
      {DesktopSurface::Settings,
       {"emit main tarnwick-conceal", "create_window settings", "show settings", "show_application",
        "focus settings"}},
      {DesktopSurface::About,
       {"emit main tarnwick-conceal", "create_window about", "show about", "show_application",
        "focus about"}},
      {DesktopSurface::Updates,
       {"emit main tarnwick-conceal", "create_window updates", "show updates", "show_application",
        "focus updates", "emit updates tarnwick-update-requested"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(label(c.surface)));
    // Windows survive this call, only the log is emptied. Each surface occurs once in the table,
    // so the three secondary windows are created within the loop and the later reopening finds
    // updates in place.
    app_->clear_calls();
    ASSERT_TRUE(open(*app_, c.surface).ok());
    EXPECT_EQ(app_->calls(), c.calls);
  }
  // A second opening finds the window and only shows it; updates hears of every opening.
  app_->clear_calls();
  ASSERT_TRUE(open(*app_, DesktopSurface::Updates).ok());
  EXPECT_THAT(app_->calls(), ElementsAre("emit main tarnwick-conceal", "show updates", "show_application",
                                         "focus updates", "emit updates tarnwick-update-requested"));
  // Two entries: one from the loop above and one from the second opening. The window's own list
  // kept the first although the call log was cleared in between.
  EXPECT_THAT(app_->window("updates")->events,
              ElementsAre(std::pair<std::string, std::string>("tarnwick-update-requested", "null"),
                          std::pair<std::string, std::string>("tarnwick-update-requested", "null")));
  // Five openings make five conceal events: four from the loop and one from reopening updates. The
  // history event appears once, directly after the first conceal, because main was opened once and
  // came first.
  EXPECT_THAT(main_events(), ElementsAre(std::pair<std::string, std::string>("tarnwick-conceal", "null"),
                                         std::pair<std::string, std::string>("tarnwick-open-history", "null"),
                                         std::pair<std::string, std::string>("tarnwick-conceal", "null"),
                                         std::pair<std::string, std::string>("tarnwick-conceal", "null"),
                                         std::pair<std::string, std::string>("tarnwick-conceal", "null"),
                                         std::pair<std::string, std::string>("tarnwick-conceal", "null")));
}

// Checks the configuration handed over at creation separately from the window's live state. For
// example, config.visible stays false while window->visible is true after the opening.
TEST_F(AppWindowsTest, CreatedWindowsHaveTheirSizesAndAttributes) {
  struct Case {
    DesktopSurface surface;
    webview::Size inner;
    std::string title;
  };
  for (const Case& c : {Case{DesktopSurface::Settings, {720, 680}, "Settings"},
                        Case{DesktopSurface::About, {420, 410}, "About Tarnwick"},
                        Case{DesktopSurface::Updates, {500, 360}, "Software Update"}}) {
    SCOPED_TRACE(c.title);
    ASSERT_TRUE(open(*app_, c.surface).ok());
    const auto* window = app_->window(label(c.surface));
    ASSERT_NE(window, nullptr);
    const auto& config = window->config;
    EXPECT_EQ(config.page, "index.html");
    EXPECT_EQ(config.title, c.title);
    EXPECT_EQ(config.inner_size, c.inner);
    EXPECT_FALSE(config.resizable);
    EXPECT_FALSE(config.minimizable);
    EXPECT_FALSE(config.maximizable);
    EXPECT_TRUE(config.closable);
    EXPECT_TRUE(config.centered);
    EXPECT_FALSE(config.visible) << "created hidden, then shown by the opening";
    EXPECT_TRUE(config.content_protected);
    EXPECT_TRUE(config.private_browsing);
    EXPECT_TRUE(window->visible);
    EXPECT_TRUE(window->focused);
  }
  // Main has no creation settings here, so an empty result is the expected answer for it. Callers
  // have to check before using the value.
  EXPECT_FALSE(window_config(DesktopSurface::Main, "en-US").has_value());
}

// Both obstacles are set at once, a minimized window and a hidden application. Showing the window
// alone would leave either of them in place, which is why the opening also unminimizes main and
// shows the application.
TEST_F(AppWindowsTest, OpeningMainUnminimizesAndShowsTheHiddenApplication) {
  app_->set_minimized("main", true);
  ASSERT_TRUE(app_->hide_application().ok());
  ASSERT_TRUE(open(*app_, DesktopSurface::Main).ok());
  EXPECT_FALSE(app_->window("main")->minimized);
  EXPECT_FALSE(app_->application_hidden());
  EXPECT_TRUE(app_->window("main")->focused);
}

// Steps run in a fixed order and the first failure ends the opening. The failing call itself is
// still logged, so each expected list ends with the step that was made to fail.
TEST_F(AppWindowsTest, AFailedStepStopsTheOpening) {
  // A failed conceal: no window is created or shown and the update request stays clear.
  app_->fail_next("emit");
  auto opened = open(*app_, DesktopSurface::Updates);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().message, "injected failure of emit");
  EXPECT_THAT(app_->calls(), ElementsAre("emit main tarnwick-conceal"));
  EXPECT_FALSE(app_->has_window("updates"));
  // The flag must not be set by an opening that failed this early. Otherwise a later updates
  // window would pick up a request whose opening had already been reported as failed.
  EXPECT_FALSE(requests_->update_requested.load());

  struct Case {
    std::string failing;
    std::vector<std::string> calls;
  };
  for (const Case& c : {Case{"create_window", {"emit main tarnwick-conceal", "create_window about"}},
                        Case{"show", {"emit main tarnwick-conceal", "create_window about", "show about"}},
                        Case{"focus",
                             {"emit main tarnwick-conceal", "create_window about", "show about",
                              "show_application", "focus about"}}}) {
    SCOPED_TRACE(c.failing);
    // A new app for each row, because the "show" row leaves a created about window behind. In a
    // shared app the "focus" row would then find that window and log no create_window.
    auto app = shell::testing::built_app();
    app->clear_calls();
    app->fail_next(c.failing);
    EXPECT_FALSE(open(*app, DesktopSurface::About).ok());
    EXPECT_EQ(app->calls(), c.calls);
  }
  // Main: a failed show is returned and no history event follows.
  app_->clear_calls();
  app_->fail_next("show");
  EXPECT_FALSE(open(*app_, DesktopSurface::Main).ok());
  EXPECT_THAT(app_->calls(), ElementsAre("emit main tarnwick-conceal", "unminimize main", "show main"));
}

// The request is a flag and not a count: two openings followed by one successful take leave
// nothing for a second take.
TEST_F(AppWindowsTest, TheUpdateRequestIsTakenOnceAndOnlyByUpdates) {
  ASSERT_TRUE(open(*app_, DesktopSurface::Updates).ok());
  ASSERT_TRUE(open(*app_, DesktopSurface::Updates).ok());
  // Asking from another window answers false and must leave the flag set. The successful take by
  // updates two lines below depends on that.
  EXPECT_FALSE(take_update_request(*app_, "about"));
  EXPECT_FALSE(take_update_request(*app_, "settings"));
  EXPECT_TRUE(take_update_request(*app_, "updates"));
  EXPECT_FALSE(take_update_request(*app_, "updates"));
}

// Closing here means hiding, so the window still exists and can be shown again. Main is refused
// before it is touched and stays visible.
TEST_F(AppWindowsTest, CloseSurfaceHidesOnlyTheSecondaryWindows) {
  for (auto surface : {DesktopSurface::Settings, DesktopSurface::About, DesktopSurface::Updates})
    ASSERT_TRUE(open(*app_, surface).ok());

  auto refused = close_surface(*app_, "main");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            UserMessage("settings.windowError", "This window cannot be closed by this action."));
  EXPECT_TRUE(app_->window("main")->visible);

  ASSERT_TRUE(close_surface(*app_, "about").ok());
  EXPECT_FALSE(app_->window("about")->visible);
  // Closing about moves no settings counter. Only the settings close below takes it from 0 to 1.
  EXPECT_EQ(requests_->settings_generation.load(), 0u);
  ASSERT_TRUE(close_surface(*app_, "settings").ok());
  EXPECT_FALSE(app_->window("settings")->visible);
  EXPECT_EQ(requests_->settings_generation.load(), 1u);

  // Settings is already hidden at this point, yet closing it again still counts, taking the
  // counter from 1 to 2. An authentication origin taken before the attempt is therefore stale
  // whether or not hiding worked.
  app_->fail_next("hide");
  auto failed = close_surface(*app_, "settings");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), UserMessage("settings.windowError", "injected failure of hide"));
  EXPECT_EQ(requests_->settings_generation.load(), 2u) << "the generation moves even when hiding fails";
  EXPECT_EQ(requests_->main_generation.load(), 0u);
}

// The answer needs both an active application and at least one window that is visible and not
// minimized. An unreadable active state gets its own third value, so callers can tell it from a
// plain no.
TEST_F(AppWindowsTest, FocusProbeAnswersActiveInactiveOrUndetermined) {
  ASSERT_TRUE(open(*app_, DesktopSurface::Settings).ok());
  struct Case {
    std::string name;
    bool main_visible, main_minimized, settings_visible, active;
    std::string failing;
    std::uint8_t expected;
  };
  // In the failing visibility row both windows are visible, so losing one query still leaves the
  // other window to prove focus. In the last row the window state is good and only the active
  // state is missing.
  const std::vector<Case> cases = {
      {"main shown, active", true, false, false, true, "", kFocused},
      {"main shown, another application active", true, false, false, false, "", kNotFocused},
      {"every window hidden, active", false, false, false, true, "", kNotFocused},
      {"main minimized, settings shown", true, true, true, true, "", kFocused},
      {"main minimized only", true, true, false, true, "", kNotFocused},
      {"a failing visibility query is passed over", true, false, true, true, "is_visible", kFocused},
      {"active state unreadable", true, false, false, true, "is_active", kUndetermined},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row sets all of its inputs again, since the app is shared and would otherwise keep the
    // previous row's state.
    ASSERT_TRUE((c.main_visible ? app_->show("main") : app_->hide("main")).ok());
    ASSERT_TRUE((c.settings_visible ? app_->show("settings") : app_->hide("settings")).ok());
    app_->set_minimized("main", c.main_minimized);
    app_->set_active(c.active);
    // Injected after the setup calls, so that the failure waits for the probe and does not disturb
    // the arrangement of the windows.
    if (!c.failing.empty()) app_->fail_next(c.failing);
    EXPECT_EQ(focused(*app_), c.expected);
  }
}

// An origin is a window label plus that window's close counter at the time it was taken. It is
// current only while the counter is unchanged, so a reopened window does not revive an origin from
// before the close.
TEST_F(AppWindowsTest, AnOriginGoesStaleWhenItsWindowIsClosed) {
  ASSERT_TRUE(open(*app_, DesktopSurface::Settings).ok());
  auto settings = authentication_origin(*app_, "settings");
  auto main = authentication_origin(*app_, "main");
  ASSERT_TRUE(settings.ok());
  ASSERT_TRUE(main.ok());
  EXPECT_EQ(settings.value(), (AuthenticationOrigin{"settings", 0}));
  EXPECT_TRUE(authentication_origin_is_current(*app_, settings.value()));

  // Closing moves the settings counter from 0 to 1. Reopening does not bring it back, so the
  // stored {"settings", 0} no longer matches, while main has its own counter and is unaffected.
  ASSERT_TRUE(close_surface(*app_, "settings").ok());
  ASSERT_TRUE(open(*app_, DesktopSurface::Settings).ok());
  EXPECT_FALSE(authentication_origin_is_current(*app_, settings.value()));
  EXPECT_TRUE(authentication_origin_is_current(*app_, main.value()));
  auto fresh = authentication_origin(*app_, "settings");
  ASSERT_TRUE(fresh.ok());
  EXPECT_TRUE(authentication_origin_is_current(*app_, fresh.value()));

  requests_->main_generation.fetch_add(1);  // the main window's close button
  EXPECT_FALSE(authentication_origin_is_current(*app_, main.value()));
  // A counter value of 0 is not enough by itself: about is not a window that can authenticate, so
  // no origin naming it is current.
  EXPECT_FALSE(authentication_origin_is_current(*app_, AuthenticationOrigin{"about", 0}));
}

// About is open and visible here and is still refused, so visibility alone does not qualify a
// window. A window that was never created gets the same message as a hidden one.
TEST_F(AppWindowsTest, OnlyAVisibleMainOrSettingsWindowMayAuthenticate) {
  ASSERT_TRUE(open(*app_, DesktopSurface::About).ok());
  const UserMessage hidden("error.cancelled", "The authentication window is hidden or unavailable.");
  EXPECT_EQ(authentication_origin(*app_, "about").error(), hidden);
  EXPECT_EQ(authentication_origin(*app_, "settings").error(), hidden) << "not created yet";
  app_->set_minimized("main", true);
  EXPECT_EQ(authentication_origin(*app_, "main").error(), hidden);
  // The two functions report the same refusal differently: authentication_window returns the
  // webview error, and authentication_origin turns it into a message for the user.
  EXPECT_EQ(authentication_window(*app_, "main").error(), webview::Error::window_not_found());
  app_->set_minimized("main", false);
  // A query that fails is passed on as an error. It must not be read as "not minimized", which
  // would let authentication go on with the window's state unknown.
  app_->fail_next("is_minimized");
  EXPECT_EQ(authentication_window(*app_, "main").error().message, "injected failure of is_minimized");
  ASSERT_TRUE(app_->hide("main").ok());
  EXPECT_EQ(authentication_origin(*app_, "main").error(), hidden);
  ASSERT_TRUE(app_->show("main").ok());
  EXPECT_EQ(authentication_window(*app_, "main").value(), "main");

  auto bare = shell::testing::built_app();  // no Requests registered
  EXPECT_EQ(authentication_origin(*bare, "main").error(),
            UserMessage("error.cancelled", "The authentication window is unavailable."));
  // Without the counters nothing can be compared, so the answer is false even for main at 0, the
  // value a fresh counter would have.
  EXPECT_FALSE(authentication_origin_is_current(*bare, AuthenticationOrigin{"main", 0}));
}

// The second argument narrows access to main alone: settings passes with false and is refused with
// true. Labels are matched exactly, so "Main" and the empty label are refused as well.
TEST(RequireVaultSurface, AdmitsMainAndOptionallySettings) {
  const UserMessage refused("error.unknown", "This window cannot access the requested vault operation.");
  EXPECT_TRUE(require_vault_surface("main", true).ok());
  EXPECT_TRUE(require_vault_surface("main", false).ok());
  EXPECT_TRUE(require_vault_surface("settings", false).ok());
  EXPECT_EQ(require_vault_surface("settings", true).error(), refused);
  for (const char* other : {"about", "updates", "Main", ""}) {
    EXPECT_EQ(require_vault_surface(other, false).error(), refused) << other;
  }
}

// Adds a language controller that keeps its choice in a temporary folder and is given en-US as its
// language list, so expected titles do not depend on the machine's own language.
class WindowTitlesTest : public AppWindowsTest {
 protected:
  void SetUp() override {
    // The base part has to run first, because it creates app_, whose state receives the controller
    // below.
    AppWindowsTest::SetUp();
    language_ = std::make_shared<localization::LanguageController>(dir_ / "language-settings.json",
                                                                   std::vector<std::string>{"en-US"});
    app_->state().manage(language_);
  }
  std::string title(std::string_view window) const { return app_->window(window)->config.title; }

  adapters_testing::TempDir dir_;
  std::shared_ptr<localization::LanguageController> language_;
};

// The title is set first and the pane is stored only if that worked. The two therefore stay in
// step: after the injected failure both still say Security.
TEST_F(WindowTitlesTest, ThePaneTitlesSettingsAndIsStoredWithIt) {
  ASSERT_TRUE(open(*app_, DesktopSurface::Settings).ok());
  EXPECT_EQ(title("settings"), "Settings");
  ASSERT_TRUE(set_settings_pane(*app_, "settings", SettingsPane::Security).ok());
  EXPECT_EQ(title("settings"), "Security");
  EXPECT_EQ(requests_->pane, SettingsPane::Security);

  EXPECT_EQ(set_settings_pane(*app_, "main", SettingsPane::Shortcuts).error(),
            UserMessage("settings.windowError", "Only Settings can select its pane."));
  app_->fail_next("set_title");
  EXPECT_EQ(set_settings_pane(*app_, "settings", SettingsPane::Shortcuts).error(),
            UserMessage("settings.windowError", "injected failure of set_title"));
  EXPECT_EQ(requests_->pane, SettingsPane::Security) << "a failed title keeps the stored pane";
  EXPECT_EQ(title("settings"), "Security");
}

TEST_F(WindowTitlesTest, TitlesFollowALanguageChangeButMainKeepsItsTitle) {
  for (auto surface : {DesktopSurface::Settings, DesktopSurface::About, DesktopSurface::Updates})
    ASSERT_TRUE(open(*app_, surface).ok());
  ASSERT_TRUE(set_settings_pane(*app_, "settings", SettingsPane::Shortcuts).ok());
  ASSERT_TRUE(close_surface(*app_, "about").ok());  // hidden windows are re-titled too

  ASSERT_TRUE(language_->save("fr").ok());
  app_->clear_calls();
  ASSERT_TRUE(refresh_titles(*app_).ok());
  // Settings is titled after its selected pane, here shortcuts, and not with its general title.
  // The refresh has to combine the stored pane with the new language.
  EXPECT_EQ(title("settings"), localization::text("fr", "settings.shortcuts"));
  EXPECT_EQ(title("about"), localization::text("fr", "updates.about"));
  EXPECT_EQ(title("updates"), localization::text("fr", "updates.windowTitle"));
  // Guards the comparisons above: if the French text equalled the English one, a refresh that did
  // nothing would pass as well.
  EXPECT_NE(title("about"), localization::text("en-US", "updates.about"));
  EXPECT_EQ(title("main"), "Tarnwick");
  EXPECT_THAT(app_->calls(), ElementsAre("set_title settings", "set_title about", "set_title updates"));

  // A window created after the change takes the new language; a failure stops the refresh.
  auto app = shell::testing::built_app();
  app->state().manage(language_);
  app->state().manage(std::make_shared<Requests>());
  ASSERT_TRUE(open(*app, DesktopSurface::About).ok());
  EXPECT_EQ(app->window("about")->config.title, localization::text("fr", "updates.about"));
  // Updates is opened so that a second window is waiting behind about. The log ending at about
  // then shows that the failure really stopped the refresh.
  ASSERT_TRUE(open(*app, DesktopSurface::Updates).ok());
  app->clear_calls();
  app->fail_next("set_title");
  EXPECT_FALSE(refresh_titles(*app).ok());
  EXPECT_THAT(app->calls(), ElementsAre("set_title about"));
}

class OpenSurfaceTest : public AppWindowsTest {};

// The request returns before any window exists. Waiting on the answer pumps the main-thread queue,
// which runs the opening and then delivers exactly one answer.
TEST_F(OpenSurfaceTest, AnswersAfterTheMainThreadOpened) {
  Awaited<Result<void, UserMessage>> answer;
  open_surface(*app_, DesktopSurface::About, answer.callback());
  EXPECT_FALSE(app_->has_window("about")) << "the opening waits for the main thread";
  ASSERT_TRUE(answer.wait(*app_));
  EXPECT_TRUE(answer.value().ok());
  EXPECT_TRUE(app_->window("about")->visible);
  EXPECT_EQ(answer.calls(), 1);
}

TEST_F(OpenSurfaceTest, ReportsEachFailureAsAWindowError) {
  {
    SCOPED_TRACE("the opening fails");
    Awaited<Result<void, UserMessage>> answer;
    app_->fail_next("emit");
    open_surface(*app_, DesktopSurface::Settings, answer.callback());
    ASSERT_TRUE(answer.wait(*app_));
    EXPECT_EQ(answer.value().error(), UserMessage("settings.windowError", "injected failure of emit"));
  }
  {
    SCOPED_TRACE("the main thread does not run the opening in time");
    webview::ManualClock clock;
    Awaited<Result<void, UserMessage>> answer;
    open_surface(*app_, DesktopSurface::Settings, answer.callback(), clock);
    const auto waited = shell::testing::advance_until_answered(clock, answer);
    // The queue is deliberately left unpumped, so the only thing that can answer is the time
    // limit, reached by moving the manual clock forward.
    ASSERT_TRUE(answer.wait(*app_, /*pump=*/false));
    EXPECT_GE(waited, kOpenLimit);
    EXPECT_EQ(answer.value().error(), UserMessage("settings.windowError", "The window request timed out."));
    app_->pump();  // the late opening still happens
    EXPECT_TRUE(app_->window("settings")->visible);
    // The opening that ran late must not answer again. The caller was already told about the
    // timeout, so the count stays at one.
    EXPECT_EQ(answer.calls(), 1);
  }
  {
    SCOPED_TRACE("the event loop has ended");
    auto app = shell::testing::built_app();
    app->exit(0);
    // Running the app after exit ends its loop, so a later request cannot be queued. The error
    // then has to be delivered inside the call itself, as nothing would run it afterwards.
    ASSERT_EQ(app->run([](webview::Application&, webview::RunEvent&) {}), 0);
    Awaited<Result<void, UserMessage>> answer;
    open_surface(*app, DesktopSurface::About, answer.callback());
    ASSERT_TRUE(answer.arrived()) << "answered at once";
    EXPECT_EQ(answer.value().error(),
              UserMessage("settings.windowError", "The app window could not be scheduled."));
  }
}

}  // namespace
}  // namespace tarnwick::app_windows
