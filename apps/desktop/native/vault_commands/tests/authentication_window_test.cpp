// Bringing the authenticating window forward, on the fake framework's main loop.
#include <thread>

#include "vault_commands/authentication_window.h"
#include "vault_runtime/tests/support/harness.h"
#include "webview/fake/fake_application.h"

namespace tarnwick::vault_commands {
namespace {

using core::VaultError;
using Kind = core::VaultError::Kind;
using tarnwick::testing::IsVaultError;
using vault_runtime::test::Harness;

// Checks that the window asking for authentication comes to the front before an unlock or a
// settings change goes through, and that a failure to bring it there ends an unlock with the vault
// locked. The callback under test runs on a worker thread inside the runtime's operation, while
// the test's own thread pumps the fake application's loop, where the window work is done. The
// timeout test does the opposite: it leaves the loop unpumped and moves a clock by hand. The
// application has just the windows main and settings, so another label finds none.
webview::Context two_windows() {
  webview::Context context;
  webview::WindowConfig main;
  main.label = "main";
  webview::WindowConfig settings;
  settings.label = "settings";
  context.windows = {main, settings};
  return context;
}

// Runs `operation` on another thread while this (the main) thread runs the loop.
template <typename Operation>
auto while_pumping(webview::FakeApplication& app, Operation operation) {
  // Written by the worker and read here after the join; the optional spares the operation's result
  // type a default constructor.
  std::optional<decltype(operation())> result;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    result.emplace(operation());
    // Set last, so that the loop below ends with the result already in place.
    done = true;
  });
  while (!done) {
    // The operation blocks until the task it posted has run here; without this turn of the loop it
    // would wait until its time limit.
    app.pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  worker.join();
  // One more turn runs what was posted after the last one, so the caller sees its effects.
  app.pump();
  return std::move(*result);
}

TEST(AuthenticationWindow, TheAskingWindowComesForwardOrTheUnlockIsCancelled) {
  struct Row {
    const char* name;
    std::string label;
    std::function<void(webview::FakeApplication&)> arrange;
    // What the origin check answers; false plays a window that was closed after it asked.
    bool current;
    std::optional<VaultError> error;
    bool lock_meanwhile = false;
  };
  const auto nothing = [](webview::FakeApplication&) {};
  const Row rows[] = {
      {"main", "main", nothing, true, std::nullopt},
      {"settings", "settings", nothing, true, std::nullopt},
      {"closed since the request", "main", nothing, false, VaultError(Kind::OperationCancelled)},
      {"hidden", "main", [](auto& app) { ASSERT_TRUE(app.hide("main").ok()); }, true,
       VaultError(Kind::OperationCancelled)},
      {"minimized", "main", [](auto& app) { app.set_minimized("main", true); }, true,
       VaultError(Kind::OperationCancelled)},
      {"not an authentication window", "about", nothing, true, VaultError(Kind::OperationCancelled)},
      {"focus refused", "main", [](auto& app) { app.fail_next("focus"); }, true,
       VaultError(Kind::SessionUnavailable)},
      {"lock before the window request", "main", nothing, true, VaultError(Kind::OperationCancelled), true},
      {"visibility query fails", "main", [](auto& app) { app.fail_next("is_visible"); }, true,
       VaultError(Kind::SessionUnavailable)},
      {"minimized query fails", "main", [](auto& app) { app.fail_next("is_minimized"); }, true,
       VaultError(Kind::SessionUnavailable)},
      // The authentication's own state is judged before the window is asked anything.
      {"failing queries after a lock", "main",
       [](auto& app) {
         // Each of these failures alone gives SessionUnavailable, as the two rows above show.
         // OperationCancelled here proves that the lock is noticed first.
         app.fail_next("is_visible");
         app.fail_next("is_minimized");
       },
       true, VaultError(Kind::OperationCancelled), true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Harness h;
    auto runtime = h.make_vault();
    ASSERT_TRUE(runtime->lock().ok());
    webview::FakeApplication app(two_windows());
    ASSERT_TRUE(app.build(nullptr).ok());
    // Hiding, minimizing and arming a failure act on the built application, so this follows build.
    row.arrange(app);
    std::uint64_t asked_generation = 0;
    const OriginIsCurrent is_current = [&](webview::Application&, std::string_view,
                                           std::uint64_t generation) {
      asked_generation = generation;
      return row.current;
    };
    // 7 differs from the initial 0 of asked_generation, so a check that never ran, or got another
    // number, shows up below.
    const auto restore = authentication_window_callback(app, row.label, 7, runtime, is_current);
    const vault_runtime::WindowCallback window = [&](std::uint64_t snapshot) {
      // This lock step lands after the runtime's own epoch check and before the window request, so
      // the callback is the first to meet an outdated snapshot.
      if (row.lock_meanwhile) runtime->lock_step();
      return restore(snapshot);
    };
    auto unlocked = while_pumping(app, [&] { return runtime->unlock(window); });
    if (row.error) {
      EXPECT_THAT(unlocked, IsVaultError(*row.error));
      // A failed unlock locks again, because beginning it had already taken the session out of the
      // locked state.
      EXPECT_EQ(runtime->status()->state, core::VaultState::Locked);
    } else {
      ASSERT_TRUE(unlocked.ok()) << unlocked.error();
      EXPECT_EQ(asked_generation, 7u);
      EXPECT_TRUE(app.window(row.label)->focused);
    }
  }
}

// The settings change takes its lock count from the callback's answer once a window callback is
// given, so the answer has to be the counter itself and not the snapshot passed in.
TEST(AuthenticationWindow, AnswersTheLockCounterReadAfterTheFocus) {
  Harness h;
  auto runtime = h.make_vault();
  webview::FakeApplication app(two_windows());
  ASSERT_TRUE(app.build(nullptr).ok());
  std::optional<core::Result<std::uint64_t>> answered;
  const auto restore = authentication_window_callback(
      app, "main", 0, runtime, [](webview::Application&, std::string_view, std::uint64_t) { return true; });
  auto status = while_pumping(app, [&] {
    return runtime->set_sensitivity(true, true, [&](std::uint64_t snapshot) {
      answered = restore(snapshot);
      return *answered;
    });
  });
  ASSERT_TRUE(status.ok());
  ASSERT_TRUE(answered && answered->ok());
  EXPECT_EQ(**answered, runtime->lock_counter());
}

// A hand-moved clock that counts its reads, so the test moves it only once the wait began.
class CountingClock final : public webview::Clock {
 public:
  time_point now() const override {
    ++reads;
    return clock.now();
  }
  webview::ManualClock clock;
  // Mutable because now() is const, atomic because the waiting thread counts while the test polls.
  mutable std::atomic<int> reads{0};
};

TEST(AuthenticationWindow, NoAnswerWithinFiveSecondsIsSessionUnavailable) {
  Harness h;
  auto runtime = h.make_vault();
  webview::FakeApplication app(two_windows());
  ASSERT_TRUE(app.build(nullptr).ok());
  CountingClock clock;
  std::atomic<bool> done{false};
  std::optional<core::Result<std::uint64_t>> answer;
  std::thread waiting([&] {
    // Nothing pumps the loop during this call, so the request to the main thread stays unanswered
    // and the clock alone can end the wait.
    answer = restore_authentication_window(
        app, "main", 0, runtime, runtime->epoch(),
        [](webview::Application&, std::string_view, std::uint64_t) { return true; }, clock);
    done = true;
  });
  while (clock.reads == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  clock.clock.advance(std::chrono::milliseconds(4999));
  // Real time for the waiting thread to give up too early, if it were going to: 4999 ms is still
  // inside the limit.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done);
  // 4999 + 1 = 5000 ms: reaching the limit is enough to end the wait.
  clock.clock.advance(std::chrono::milliseconds(1));
  waiting.join();
  EXPECT_THAT(*answer, IsVaultError(Kind::SessionUnavailable));
  app.pump();  // the late task answers nobody
}

}  // namespace
}  // namespace tarnwick::vault_commands
