/*
 * Drives the handlers for window and run-loop events on a fake application and compares the lock,
 * unlock and epoch counters of a real vault runtime before and after. Close and focus events
 * travel through the handler registered on the fake, while run events are handed straight to
 * on_run_event together with the probe flag. The handlers find the runtime and the request
 * generations in the application's state, so a test registers them there before it sends an event.
 * Part of the locking happens on a pool, so the tests check the synchronous step at once and poll
 * for the rest.
 */
#include "shell/shell_events/shell_events.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "shell/app_windows/app_windows.h"
#include "shell/appearance/appearance.h"
#include "shell/tests/fake_shell.h"
#include "testing/xvfb_display.h"
#include "vault_runtime/tests/support/harness.h"

namespace tarnwick::system_tray {
namespace {

using contracts::DesktopSurface;
using ::testing::ElementsAre;
using vault_runtime::test::counters;
using webview::RunEvent;
using webview::RunEventKind;

// Starts with the windows built but no runtime registered, because some tests need the behaviour
// without one; the others call make_runtime first.
class ShellEventsTest : public ::testing::Test {
 protected:
  // The window handler has to be set here, since press_close and set_focus on the fake reach the
  // tested code through it.
  void SetUp() override {
    app_ = shell::testing::built_app();
    ASSERT_NE(app_, nullptr);
    requests_ = std::make_shared<app_windows::Requests>();
    app_->state().manage(requests_);
    app_->set_window_event_handler(on_window_event);
  }
  // Stops the runtime while the application and the harness still exist. Tests that made no
  // runtime leave the pointer null.
  void TearDown() override {
    if (runtime_) runtime_->stop();
  }
  // The vault of make_vault is unlocked and capturing, so a test that needs a locked one must lock
  // it first.
  void make_runtime() {
    runtime_ = harness_.make_vault();
    app_->state().manage(runtime_);
  }
  // A run event as the loop delivers it; true when it was prevented.
  bool run_event(RunEventKind kind, bool visible_windows = false) {
    // Just an exit request carries an exit code, here 0; the other kinds get none.
    RunEvent event(kind, kind == RunEventKind::ExitRequested ? std::optional<int>(0) : std::nullopt,
                   visible_windows);
    on_run_event(*app_, event, native_probe_);
    return event.exit_prevented();
  }
  // A failed status read counts as not locked, so a polling test keeps waiting instead of passing
  // on an error.
  bool session_locked() {
    auto status = runtime_->status();
    return status.ok() && status->state == contracts::VaultState::Locked;
  }

  // Members are destroyed from the last to the first: the application goes before the runtime
  // pointer, and the harness, whose clock and authenticator the tests steer, outlives both.
  std::atomic<bool> native_probe_{false};
  vault_runtime::test::Harness harness_;
  std::shared_ptr<vault_runtime::VaultRuntime> runtime_;
  std::shared_ptr<app_windows::Requests> requests_;
  std::unique_ptr<webview::FakeApplication> app_;
};

// Two separate reasons refuse an exit, the probe flag and an authentication in progress. Each
// refusal also brings the main window forward, so that the user sees what is still pending.
TEST_F(ShellEventsTest, AnExitIsRefusedWhileANativeCheckOrAnAuthenticationRuns) {
  make_runtime();
  // Locks the vault that make_runtime left open, so that the later unlock has to ask the
  // authenticator.
  runtime_->lock_step();
  ASSERT_TRUE(app_->hide("main").ok());

  native_probe_ = true;
  // Drops the recorded hide, so that the exact list below holds just the calls made by the refused
  // exit.
  app_->clear_calls();
  EXPECT_TRUE(run_event(RunEventKind::ExitRequested));
  EXPECT_THAT(app_->calls(), ElementsAre("unminimize main", "show main", "show_application", "focus main"));
  native_probe_ = false;
  EXPECT_FALSE(run_event(RunEventKind::ExitRequested));

  // An unlock waits in its system prompt.
  const auto prompts = harness_.authenticator.prompts();
  // Holding the prompt before the thread starts keeps the unlock inside its authentication until
  // release. The wait asks for one prompt more than were counted before, so an earlier prompt
  // cannot satisfy it.
  harness_.authenticator.hold();
  std::thread unlock([&] { runtime_->unlock(nullptr).ignore(); });
  ASSERT_TRUE(harness_.authenticator.wait_for_prompts(prompts + 1, std::chrono::seconds(10)));
  ASSERT_TRUE(runtime_->authenticating());
  ASSERT_TRUE(app_->hide("main").ok());
  EXPECT_TRUE(run_event(RunEventKind::ExitRequested));
  EXPECT_TRUE(app_->window("main")->visible);
  ::testing::internal::CaptureStderr();
  // Failing to show the window is reported but does not let the exit through: the refusal stands
  // on its own.
  app_->fail_next("show");
  EXPECT_TRUE(run_event(RunEventKind::ExitRequested));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Could not show the active native check: injected failure of show\n");
  // The unlock has to be released before the join, which would otherwise wait on a held prompt.
  harness_.authenticator.release();
  unlock.join();
  EXPECT_FALSE(run_event(RunEventKind::ExitRequested)) << "after the authentication, quit works";

  // Exit, unlike ExitRequested, is final: handling it stops the runtime and ends the unlocked
  // state. TearDown then calls stop a second time on the same runtime.
  run_event(RunEventKind::Exit);
  EXPECT_TRUE(runtime_->stopped());
  EXPECT_FALSE(runtime_->unlocked_at_current_epoch());
}

// With no runtime in the state there is no authentication to ask about, and Exit must cope with
// its absence too.
TEST_F(ShellEventsTest, WithoutARuntimeOnlyTheProbeFlagRefusesAnExit) {
  EXPECT_FALSE(run_event(RunEventKind::ExitRequested));
  native_probe_ = true;
  EXPECT_TRUE(run_event(RunEventKind::ExitRequested));
  run_event(RunEventKind::Exit);  // nothing to stop
}

// The policy is set to Regular before each event, so finding Accessory afterwards proves that the
// event applied the mode again rather than that it was still in force.
TEST_F(ShellEventsTest, ReadyAndFocusReapplyTheDockModeAndReopenShowsMain) {
  adapters_testing::TempDir dir;
  appearance::setup(*app_, dir / "appearance-settings.json");
  ASSERT_TRUE(app_->set_activation_policy(webview::ActivationPolicy::Regular).ok());
  run_event(RunEventKind::Ready);
  EXPECT_EQ(app_->activation_policy(), webview::ActivationPolicy::Accessory);

  ASSERT_TRUE(app_->set_activation_policy(webview::ActivationPolicy::Regular).ok());
  // A focus gain arrives through the window handler, not as a run event, and reapplies the same
  // mode.
  app_->set_focus("main", true);
  EXPECT_EQ(app_->activation_policy(), webview::ActivationPolicy::Accessory);

  ASSERT_TRUE(app_->set_activation_policy(webview::ActivationPolicy::Regular).ok());
  ::testing::internal::CaptureStderr();
  // A rejected policy produces a message and nothing else; the Ready event itself completes.
  app_->fail_next("set_activation_policy");
  run_event(RunEventKind::Ready);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Could not apply app appearance: macOS rejected the requested activation policy.\n");

  ASSERT_TRUE(app_->hide("main").ok());
  app_->clear_calls();
  // With windows already visible a reopen makes no calls at all, even though main is hidden at
  // this point.
  run_event(RunEventKind::Reopen, /*visible_windows=*/true);
  EXPECT_TRUE(app_->calls().empty());
  run_event(RunEventKind::Reopen, /*visible_windows=*/false);
  EXPECT_TRUE(app_->window("main")->visible);
  ::testing::internal::CaptureStderr();
  app_->fail_next("unminimize");
  // Built by hand because run_event discards its event, and the failure text has to be read from
  // the event afterwards.
  RunEvent failed(RunEventKind::Reopen);
  on_run_event(*app_, failed, native_probe_);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Could not reopen the main window: injected failure of unminimize\n");
  // The later start that asked for the reopen is told why nothing came forward.
  EXPECT_EQ(failed.reopen_failure(), "Could not reopen the main window: injected failure of unminimize");
  // The injected failure was used up by the previous event, so this reopen succeeds and leaves no
  // failure text.
  RunEvent shown(RunEventKind::Reopen);
  on_run_event(*app_, shown, native_probe_);
  EXPECT_EQ(shown.reopen_failure(), std::nullopt);
}

// press_close returns true when the window really closes. For a surface it returns false, because
// the handler prevents the close and hides the window instead.
TEST_F(ShellEventsTest, TheCloseButtonHidesAndClosingMainLocks) {
  make_runtime();
  for (auto surface : {DesktopSurface::Settings, DesktopSurface::About, DesktopSurface::Updates})
    ASSERT_TRUE(app_windows::open(*app_, surface).ok());
  // Taken while settings is open and its generation is 0. Closing the window raises the generation
  // to 1, which makes this origin stale, while main's generation stays 0.
  auto settings_origin = app_windows::authentication_origin(*app_, "settings");
  ASSERT_TRUE(settings_origin.ok());

  EXPECT_FALSE(app_->press_close("about"));
  EXPECT_FALSE(app_->window("about")->visible);
  EXPECT_FALSE(app_->press_close("settings"));
  EXPECT_FALSE(app_->window("settings")->visible);
  EXPECT_EQ(requests_->settings_generation.load(), 1u);
  EXPECT_FALSE(app_windows::authentication_origin_is_current(*app_, settings_origin.value()));
  EXPECT_EQ(requests_->main_generation.load(), 0u);

  // The lock step runs inside press_close, so one more is certain on return, but the pool may
  // already have added its own. With a lock counter of 5 before, 6 or 7 is right here and 7 once
  // the pool is done.
  const auto before = counters(*runtime_);
  ASSERT_TRUE(before.unlocked);
  EXPECT_FALSE(app_->press_close("main"));
  const auto after = counters(*runtime_);  // the lock step came first; the pool's lock may follow
  EXPECT_GE(after.lock, before.lock + 1);
  EXPECT_GE(after.epoch, before.epoch + 1);
  EXPECT_FALSE(after.unlocked);
  EXPECT_EQ(requests_->main_generation.load(), 1u);
  EXPECT_FALSE(app_->window("main")->visible);
  EXPECT_TRUE(app_->has_window("main")) << "hidden, never destroyed";
  // The lock itself, on the pool, makes a lock step of its own.
  EXPECT_TRUE(tarnwick::testing::eventually([&] { return runtime_->lock_counter() == before.lock + 2; }));

  ::testing::internal::CaptureStderr();
  // Main locks before it hides, so a failed hide leaves the window visible but the vault locked.
  // The close is still prevented, for main and for the other surface alike.
  app_->fail_next("hide");
  EXPECT_FALSE(app_->press_close("main"));
  EXPECT_GE(runtime_->lock_counter(), before.lock + 3) << "the lock came before the failed hide";
  app_->fail_next("hide");
  EXPECT_FALSE(app_->press_close("updates"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Could not hide the main window: injected failure of hide\n"
            "Could not hide the app window: injected failure of hide\n");

  // Windows that are not surfaces close as usual.
  webview::WindowConfig other;
  other.label = "probe";
  ASSERT_TRUE(app_->create_window(other).ok());
  EXPECT_TRUE(app_->press_close("probe"));
}

// MainEventsCleared comes again and again, so the handler compares the application's active state
// with the one the runtime last knew and acts just on a difference.
TEST_F(ShellEventsTest, TheRunLoopTrackerActsOncePerChangeOfTheActiveState) {
  make_runtime();
  const auto start = counters(*runtime_);
  ASSERT_TRUE(runtime_->window_active());

  run_event(RunEventKind::MainEventsCleared);
  EXPECT_EQ(counters(*runtime_), start) << "no change, nothing done";

  // Two loop passes follow one change, and the second must add nothing. The epoch stays the same
  // because losing focus does not lock yet; it starts a deadline.
  app_->set_active(false);  // another application came forward
  run_event(RunEventKind::MainEventsCleared);
  run_event(RunEventKind::MainEventsCleared);
  auto lost = counters(*runtime_);
  EXPECT_EQ(lost.lock, start.lock + 1) << "once per loss";
  EXPECT_EQ(lost.unlock, start.unlock + 1);
  EXPECT_EQ(lost.epoch, start.epoch);
  EXPECT_FALSE(runtime_->window_active());

  // The focus job (on the pool) arms the focus-loss deadline, 60 seconds for a new vault; the
  // inactivity deadline would take 300.
  std::uint64_t waited = 0;
  // The clock moves one second per poll because the deadline counts from the moment the pool arms
  // it. If that happens after 5 seconds, the lock comes at 65; the cap of 70 leaves room for this
  // and stays far below 300, so inactivity cannot be the cause.
  EXPECT_TRUE(tarnwick::testing::eventually([&] {
    if (waited < 70) {
      harness_.clock.advance_seconds(1);
      ++waited;
    }
    return session_locked();
  }));
  // The expiry itself moved the counters, so the gain is measured from a new snapshot.
  const auto expired = counters(*runtime_);

  app_->set_active(true);
  run_event(RunEventKind::MainEventsCleared);
  const auto regained = counters(*runtime_);
  EXPECT_EQ(regained.lock, expired.lock) << "a gain does not move the lock counter";
  EXPECT_EQ(regained.unlock, expired.unlock + 1);
  EXPECT_TRUE(runtime_->window_active());

  app_->set_active(false);
  // The application is inactive now, but the failed read hides that, so the runtime keeps its last
  // known value, active.
  app_->fail_next("is_active");
  run_event(RunEventKind::MainEventsCleared);
  EXPECT_EQ(counters(*runtime_), regained) << "an unreadable active state changes nothing";
  EXPECT_TRUE(runtime_->window_active());
}

// Any focus event of a surface that is not a confirmed gain counts as a possible loss and moves
// the lock counter.
TEST_F(ShellEventsTest, EveryWindowFocusEventMovesTheLockCounterExceptAGainWhileActive) {
  make_runtime();
  ASSERT_TRUE(app_windows::open(*app_, DesktopSurface::Settings).ok());
  // failing names a framework call to fail during the step, if there is one. The two moves are
  // differences within the step, and window_active is the runtime's view after it.
  struct Step {
    std::string name;
    std::string window;
    bool gained;
    bool active;
    std::string failing;
    int lock_moves;
    int unlock_moves;
    bool window_active;
  };
  // The order matters, as each step starts from what the one before left. In the fifth the gain
  // cannot be confirmed: the lock counter moves, the unlock counter does not, and the window stays
  // inactive. The last step shows that a confirmed gain recovers from this.
  const std::vector<Step> steps = {
      {"main loses focus to settings", "main", false, true, "", 1, 1, true},
      {"settings gains it", "settings", true, true, "", 0, 1, true},
      {"settings loses it to another application", "settings", false, false, "", 1, 1, false},
      {"a gain while the application is not active", "main", true, false, "", 1, 1, false},
      {"a gain with an unreadable active state", "main", true, true, "is_active", 1, 0, false},
      {"main gains it", "main", true, true, "", 0, 1, true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    const auto before = counters(*runtime_);
    app_->set_active(step.active);
    // Armed just before set_focus, whose handler makes the read of the active state that is to
    // fail.
    if (!step.failing.empty()) app_->fail_next(step.failing);
    app_->set_focus(step.window, step.gained);
    const auto after = counters(*runtime_);
    EXPECT_EQ(after.lock - before.lock, static_cast<std::uint64_t>(step.lock_moves));
    EXPECT_EQ(after.unlock - before.unlock, static_cast<std::uint64_t>(step.unlock_moves));
    EXPECT_EQ(runtime_->window_active(), step.window_active);
  }
  // Focus events of windows that are not surfaces are not tracked.
  webview::WindowConfig other;
  other.label = "probe";
  ASSERT_TRUE(app_->create_window(other).ok());
  // Losing focus would move the lock counter for a surface; for this window the whole set of
  // counters stays equal.
  const auto before = counters(*runtime_);
  app_->set_focus("probe", false);
  EXPECT_EQ(counters(*runtime_), before);
}

}  // namespace
}  // namespace tarnwick::system_tray
