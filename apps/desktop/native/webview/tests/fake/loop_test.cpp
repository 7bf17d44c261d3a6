/*
 * Checks the main loop and what feeds it: posted work, run events, the one-value channel and the
 * pool for blocking jobs. Work from other threads enters through post() and runs in a later pass
 * of the main thread, and a result returns through a OneSlot whose receiver waits up to a
 * deadline. Some tests drive the passes by hand with pump(), others let run() go on until an exit
 * is decided. Channel timing uses a manual clock, so deadlines pass only when a test advances it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "webview/channel.h"
#include "webview/fake/fake_application.h"

namespace tarnwick::webview {
namespace {

WindowConfig win(std::string label, bool visible = true) {
  WindowConfig c;
  c.label = std::move(label);
  c.visible = visible;
  return c;
}

using namespace std::chrono_literals;

Context one_window() {
  Context c;
  c.windows = {win("main")};
  c.permitted_windows = {"main"};
  return c;
}

std::string name(const RunEvent& e) {
  switch (e.kind()) {
    case RunEventKind::Ready: return "Ready";
    case RunEventKind::ExitRequested:
      // Tells a request without a code, shown as "none", from one with code 0.
      return "ExitRequested(" + (e.exit_code() ? std::to_string(*e.exit_code()) : "none") + ")";
    // A missing code would show as -1, so it cannot be mistaken for a normal exit with 0.
    case RunEventKind::Exit: return "Exit(" + std::to_string(e.exit_code().value_or(-1)) + ")";
    case RunEventKind::Reopen: return e.has_visible_windows() ? "Reopen(visible)" : "Reopen(hidden)";
    case RunEventKind::MainEventsCleared: return "Cleared";
  }
  return "?";
}

TEST(MainThreadPosting, NeverRunsInsideTheCallAndRunsInOrder) {
  FakeApplication app(one_window());
  std::vector<int> order;
  ASSERT_TRUE(app.post([&] {
    order.push_back(1);
    app.post([&] { order.push_back(3); }).ignore();  // posted while draining: the next pass
  }).ok());
  ASSERT_TRUE(app.post([&] { order.push_back(2); }).ok());
  EXPECT_TRUE(order.empty());
  app.pump();
  // The first pump() takes the two tasks queued before it; the task that the first one posts waits
  // for the second pump(), so work that keeps posting cannot hold one pass forever.
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  app.pump();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(MainThreadPosting, WorkFromAPoolThreadRunsOnTheMainThreadAndAnswersThroughTheSlot) {
  FakeApplication app(one_window());
  ASSERT_TRUE(app.build(nullptr).ok());
  std::atomic<bool> ran_on_main{false};
  std::string answer;
  std::vector<std::string> events;
  const int code = app.run([&](Application& a, RunEvent& e) {
    events.push_back(name(e));
    // Later events also reach this handler; without this return each of them would spawn another
    // job.
    if (e.kind() != RunEventKind::Ready) return;
    a.pool().spawn([&] {
      auto [tx, rx] = OneSlot<std::string>::make();
      // The job and the posted task share the sender. As the job keeps its own reference while
      // waiting, a task that was dropped would not close the channel, and the deadline is what
      // ends the wait.
      auto sender = std::make_shared<OneSlot<std::string>::Sender>(std::move(tx));
      auto posted = app.post([&, sender] {
        ran_on_main = app.on_main_thread();
        // Window operations belong to the main thread, so this one succeeds here.
        sender->send(app.show("main").ok() ? "shown" : "failed");
      });
      if (!posted.ok()) return;
      auto got = rx.recv_until(deadline_after(steady_clock(), 10s));
      answer = got.ok() ? got.value() : "no answer";
      // Exit is requested after the answer is stored, so the answer is complete once run()
      // returns.
      app.exit(3);
    });
  });
  EXPECT_EQ(code, 3);
  EXPECT_TRUE(ran_on_main);
  EXPECT_EQ(answer, "shown");
  // Every pass of the loop ends with a Cleared event; the rest come in their order.
  EXPECT_NE(std::find(events.begin(), events.end(), "Cleared"), events.end());
  // How many passes the loop makes depends on timing, so these events are removed before the exact
  // order is compared.
  std::erase(events, "Cleared");
  EXPECT_EQ(events, (std::vector<std::string>{"Ready", "ExitRequested(3)", "Exit(3)"}));
  EXPECT_FALSE(app.post([] {}).ok()) << "nothing can be posted once the loop has ended";
}

TEST(MainThreadPosting, WindowOperationsOffTheMainThreadFail) {
  FakeApplication app(one_window());
  ASSERT_TRUE(app.build(nullptr).ok());
  std::string show_error;
  std::string emit_result;
  std::thread([&] {
    auto shown = app.show("main");
    show_error = shown.ok() ? "" : shown.error().message;
    // Unlike show(), emit_to() is accepted on another thread, but it only queues: the window has
    // no event until pump() runs on the main thread.
    emit_result = app.emit_to("main", "tarnwick-conceal").ok() ? "queued" : "failed";
  }).join();
  EXPECT_EQ(show_error, "this operation requires the main thread");
  EXPECT_EQ(emit_result, "queued");
  EXPECT_TRUE(app.window("main")->events.empty());
  app.pump();
  ASSERT_EQ(app.window("main")->events.size(), 1u);
  EXPECT_EQ(app.window("main")->events[0].first, "tarnwick-conceal");
}

TEST(OneSlotChannel, DeadlinesFollowTheInjectedClock) {
  ManualClock clock;
  {  // A value that arrives before the deadline is taken.
    auto [tx, rx] = OneSlot<int>::make();
    std::thread sender([tx = std::move(tx)]() mutable { EXPECT_TRUE(tx.send(7)); });
    // The clock stands still here, so the wait can end only through the sender, whether the value
    // comes before or during it.
    auto got = rx.recv_until(deadline_after(clock, 10s), clock);
    sender.join();
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got.value(), 7);
  }
  {  // No value: the wait ends only when the clock passes the deadline.
    auto [tx, rx] = OneSlot<int>::make();
    std::atomic<bool> done{false};
    // Starts as Closed so that the Timeout checked below must come from the wait itself.
    tarnwick::Result<int, RecvError> got = err(RecvError::Closed);
    // Computed before the thread starts; computed inside it, the deadline could move if the clock
    // was advanced first. With the clock at 0 s it is 10 s: 9 s leaves the receiver waiting, and
    // exactly 10 s already counts as expired.
    const auto deadline = deadline_after(clock, 10s);
    std::thread waiter([&, rx = std::move(rx)]() mutable {
      got = rx.recv_until(deadline, clock);
      done = true;
    });
    clock.advance(9s);
    std::this_thread::sleep_for(20ms);  // the waiter must still be waiting at 9 s
    EXPECT_FALSE(done.load());
    clock.advance(1s);
    // The join comes before got is read, since the waiting thread writes it.
    waiter.join();
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), RecvError::Timeout);
    EXPECT_FALSE(tx.send(1)) << "a sender whose receiver gave up is told so";
  }
  {  // A sender dropped without a value closes the channel at once.
    auto [tx, rx] = OneSlot<int>::make();
    { auto gone = std::move(tx); }
    auto got = rx.recv_until(deadline_after(clock, 10s), clock);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), RecvError::Closed);
  }
  {  // A value already there is taken even past the deadline.
    auto [tx, rx] = OneSlot<int>::make();
    EXPECT_TRUE(tx.send(5));
    // The slot takes one value, so the second send is refused and 5 stays in place.
    EXPECT_FALSE(tx.send(6));
    const auto deadline = deadline_after(clock, 1s);
    // The deadline is 1 s ahead and the clock moves 2 s, so it has passed before the receiver
    // looks; the stored value still comes first.
    clock.advance(2s);
    auto got = rx.recv_until(deadline, clock);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got.value(), 5);
  }
}

TEST(OneSlotChannel, ADeadlineBeyondTheClockMeansNoLimit) {
  ManualClock clock;
  clock.advance(1s);
  // Adding the largest duration to a clock at 1 s would overflow, so there is no deadline at all.
  // Ten seconds fit and give 11 s.
  EXPECT_FALSE(deadline_after(clock, Clock::duration::max()).has_value());
  EXPECT_EQ(deadline_after(clock, 10s)->time_since_epoch(), Clock::duration(11s));
}

TEST(RunEvents, AnExitRequestCanBePreventedAndTheLastWindowClosingAsksToExit) {
  FakeApplication app(one_window());
  ASSERT_TRUE(app.build(nullptr).ok());
  std::vector<std::string> events;
  int requests = 0;
  const int code = app.run([&](Application& a, RunEvent& e) {
    if (e.kind() != RunEventKind::MainEventsCleared) events.push_back(name(e));
    if (e.kind() == RunEventKind::Ready) a.exit(5);
    // The counter rises only on exit requests, and only the first is prevented. So exit(5) is
    // refused, the posted close asks again without a code, and that second request goes through.
    if (e.kind() == RunEventKind::ExitRequested && ++requests == 1) {
      e.prevent_exit();
      // Still running: the close button of the only window asks again, without a code.
      a.post([&] { app.press_close("main"); }).ignore();
    }
  });
  EXPECT_EQ(events, (std::vector<std::string>{"Ready", "ExitRequested(5)", "ExitRequested(none)",
                                               "Exit(0)"}));
  // The prevented 5 leaves no trace: a request without a code ends the loop with 0.
  EXPECT_EQ(code, 0);
}

TEST(RunEvents, ReopenTellsWhetherAWindowIsVisible) {
  FakeApplication app(one_window());
  ASSERT_TRUE(app.build(nullptr).ok());
  std::vector<std::string> events;
  app.run([&](Application& a, RunEvent& e) {
    if (e.kind() == RunEventKind::Reopen) events.push_back(name(e));
    if (e.kind() != RunEventKind::Ready) return;
    // reopen() calls the handler before it returns, so each event shows the window state at that
    // moment: visible, then minimized, then restored but hidden. A minimized window does not count
    // as visible.
    app.reopen().ignore();
    app.set_minimized("main", true);
    app.reopen().ignore();
    app.set_minimized("main", false);
    a.hide("main").ignore();
    app.reopen().ignore();
    a.exit(0);
  });
  EXPECT_EQ(events, (std::vector<std::string>{"Reopen(visible)", "Reopen(hidden)", "Reopen(hidden)"}));
}

// The handler's reason for not bringing the application forward reaches whoever asked for the
// reopen; once an exit went through, quitting() says so for the rest of the turn.
TEST(RunEvents, AReopenFailsWithTheHandlersReasonAndQuittingShowsTheDecidedExit) {
  FakeApplication app(one_window());
  ASSERT_TRUE(app.build(nullptr).ok());
  // The optionals tell a reopen that never ran from one that ran and failed.
  std::optional<Result<void>> refused, taken;
  // Both start at the opposite of what is expected, so a step that is skipped fails the test.
  bool quitting_before = true, quitting_after = false;
  app.run([&](Application& a, RunEvent& e) {
    // The handler objects only when nothing is visible, so the first reopen succeeds and the one
    // after hide() returns this text to its caller.
    if (e.kind() == RunEventKind::Reopen && !e.has_visible_windows()) e.fail_reopen("no main window");
    if (e.kind() != RunEventKind::Ready) return;
    taken.emplace(app.reopen());
    a.hide("main").ignore();
    refused.emplace(app.reopen());
    quitting_before = a.quitting();
    a.post([&] {
      app.request_system_exit();
      // Read within the same task as the request, so the exit must already be decided when
      // request_system_exit() returns.
      quitting_after = app.quitting();
    }).ignore();
  });
  ASSERT_TRUE(taken && refused);
  EXPECT_TRUE(taken->ok());
  ASSERT_FALSE(refused->ok());
  EXPECT_EQ(refused->error().message, "no main window");
  EXPECT_FALSE(quitting_before);
  EXPECT_TRUE(quitting_after);
}

TEST(BlockingPool, GrowsForJobsThatBlockAndReportsLostJobs) {
  BlockingPool pool(64, 50ms);
  constexpr int kJobs = 12;
  // Shared with the jobs: a job still spinning when the test ends must not read its stack.
  struct Gate {
    std::atomic<int> started{0};
    std::atomic<bool> release{false};
  };
  const auto gate = std::make_shared<Gate>();
  for (int i = 0; i < kJobs; ++i) {
    ASSERT_TRUE(pool.spawn([gate] {
      gate->started.fetch_add(1);
      while (!gate->release.load()) std::this_thread::yield();
    }));
  }
  // Every job holds its thread until all have started: only a pool that grows gets there.
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (gate->started.load() < kJobs && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::yield();
  }
  EXPECT_EQ(gate->started.load(), kJobs);
  EXPECT_GE(pool.thread_count(), static_cast<std::size_t>(kJobs));
  // Lets the spinning jobs finish; without it they would keep their threads busy past the end of
  // the test.
  gate->release = true;

  auto value = pool.run([] { return 41 + 1; });
  // A job that throws delivers no value, so its receiver sees the channel closed instead of the
  // exception, and the pool counts one lost job.
  auto lost = pool.run([]() -> int { throw std::runtime_error("boom"); });
  // Without a deadline the wait lasts until a value arrives or the channel closes.
  auto v = value.recv_until(std::nullopt);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v.value(), 42);
  auto l = lost.recv_until(std::nullopt);
  ASSERT_FALSE(l.ok());
  EXPECT_EQ(l.error(), RecvError::Closed);
  EXPECT_EQ(pool.lost_jobs(), 1u);
}

}  // namespace
}  // namespace tarnwick::webview
