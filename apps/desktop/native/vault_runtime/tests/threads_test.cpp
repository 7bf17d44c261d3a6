// The two worker threads, shutdown, and concurrent use (also run under ThreadSanitizer).
#include <condition_variable>
#include <future>
#include <thread>

#include "vault_runtime/tests/support/harness.h"

namespace tarnwick::vault_runtime::test {
namespace {

// Polls `done` every 20 ms for up to 10 s.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

TEST(Workers, CaptureThreadStoresNewCopiesUntilStopped) {
  Harness h;
  auto runtime = h.make_vault();
  ASSERT_TRUE(runtime->lock().ok());
  runtime->start_worker();
  // The first pass takes what is there as the baseline; keep copying until one is stored.
  int copies = 0;
  EXPECT_TRUE(eventually([&] {
    h.pasteboard->set_text("copy " + std::to_string(++copies));
    return h.stored_records() > 0;
  }));
  stop_and_wait(*runtime);
  const std::uint32_t stored = h.stored_records();
  h.pasteboard->set_text("after stop");
  std::this_thread::sleep_for(kWorkerTick * 3);
  EXPECT_EQ(h.stored_records(), stored) << "the capture thread ended";
}

TEST(Workers, AutoLockThreadLocksAnExpiredSession) {
  Harness h;
  auto runtime = h.make_vault();
  CountingObserver session;
  runtime->observe_session(session.observer());
  runtime->start_worker();
  h.clock.advance_seconds(300);
  EXPECT_TRUE(eventually([&] { return !runtime->unlocked_flag(); }));
  stop_and_wait(*runtime);
  EXPECT_EQ(session.count(), 2) << "once when observed, once when locked";
}

TEST(Workers, ReleasingTheRuntimeEndsTheThreads) {
  Harness h;
  std::weak_ptr<VaultRuntime> weak;
  std::shared_ptr<WorkerThreads> workers;
  {
    auto runtime = h.make_vault();
    weak = runtime;
    runtime->start_worker();
    workers = runtime->worker_threads();
    std::this_thread::sleep_for(kWorkerTick * 2);
  }
  ASSERT_TRUE(workers->join(std::chrono::seconds(10)));
  EXPECT_TRUE(weak.expired());
  // The vault is free again: the threads released their connection and the instance lock.
  EXPECT_EQ(h.make()->status()->state, core::VaultState::Locked);
}

// The last reference goes away while the capture thread is inside a pass, so the runtime is
// destroyed on that thread: it must neither wait for itself nor leave the other thread running.
TEST(Workers, RuntimeDestroyedOnItsCaptureThread) {
  Harness h;
  std::mutex mutex;
  std::condition_variable changed;
  bool reading = false;
  bool proceed = false;
  h.pasteboard->set_before_read([&](platform::MemoryPasteboard&, std::size_t, const std::string&) {
    std::unique_lock lock(mutex);
    reading = true;
    changed.notify_all();
    changed.wait(lock, [&] { return proceed; });
  });
  std::weak_ptr<VaultRuntime> weak;
  std::shared_ptr<WorkerThreads> workers;
  {
    auto runtime = h.make_vault();
    weak = runtime;
    runtime->start_worker();
    workers = runtime->worker_threads();
    std::unique_lock lock(mutex);
    // Copy until a pass reads a copy (the first pass only takes its baseline).
    int copies = 0;
    while (!reading) {
      lock.unlock();
      h.pasteboard->set_text("copy " + std::to_string(++copies));
      lock.lock();
      changed.wait_for(lock, std::chrono::milliseconds(300), [&] { return reading; });
    }
  }
  EXPECT_FALSE(weak.expired()) << "the capture thread holds the runtime during its pass";
  {
    std::lock_guard lock(mutex);
    proceed = true;
  }
  changed.notify_all();
  EXPECT_TRUE(eventually([&] { return weak.expired(); }));
  EXPECT_TRUE(workers->join(std::chrono::seconds(10)));
  h.pasteboard->set_before_read(nullptr);
}

// stop() returns while the capture thread is still inside a clipboard read: the main thread,
// which stops the runtime when the application quits, never waits for one. The pass that read
// belonged to reports nothing of its failure, and the thread ends once the read returns.
TEST(Workers, StopNeverWaitsForAClipboardRead) {
  Harness h;
  auto runtime = h.make_vault();
  std::mutex mutex;
  std::condition_variable changed;
  bool reading = false;
  bool release = false;
  const platform::MemoryPasteboard::Entry held{"public.utf8-plain-text", [&]() -> std::optional<SecretBytes> {
                                                 std::unique_lock lock(mutex);
                                                 reading = true;
                                                 changed.notify_all();
                                                 changed.wait(lock, [&] { return release; });
                                                 return std::nullopt;  // the provider failed
                                               }};
  runtime->start_worker();
  const auto workers = runtime->worker_threads();
  {
    std::unique_lock lock(mutex);
    // Copy until a pass reads a copy (the first pass only takes its baseline).
    while (!reading) {
      lock.unlock();
      h.pasteboard->set_items({{held}});
      lock.lock();
      changed.wait_for(lock, std::chrono::milliseconds(300), [&] { return reading; });
    }
  }

  auto stopping = std::async(std::launch::async, [&] { runtime->stop(); });
  const bool returned = stopping.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  const bool ended_during_read = workers->join(std::chrono::milliseconds(0));
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  EXPECT_TRUE(returned) << "stop() waited for the read";
  EXPECT_FALSE(ended_during_read);
  EXPECT_TRUE(workers->join(std::chrono::seconds(10)));
  EXPECT_EQ(runtime->capture_issue(), std::nullopt);
  EXPECT_THAT(h.log_text(), ::testing::Not(::testing::HasSubstr("clipboard provider")));
}

TEST(Workers, ConcurrentCommandsTicksAndLocks) {
  Harness h;
  auto runtime = h.make_vault();
  CountingObserver capture;
  CountingObserver session;
  runtime->observe_capture(capture.observer());
  runtime->observe_session(session.observer());
  runtime->start_worker();
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    while (!done) runtime->status().ignore();
  });
  threads.emplace_back([&] {
    while (!done) {
      runtime->lock_step();
      runtime->lock().ignore();
      runtime->unlock(nullptr).ignore();
    }
  });
  threads.emplace_back([&] {
    while (!done) {
      runtime->record_activity().ignore();
      runtime->apply_focus({runtime->advance_unlock_counter(), runtime->epoch(), true}).ignore();
      runtime->auto_lock_tick();
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; !done; ++i) {
      runtime->set_capture(i % 2 == 0).ignore();
      runtime->acknowledge_capture_notice();
      h.pasteboard->set_text("text " + std::to_string(i));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  done = true;
  for (auto& thread : threads) thread.join();
  stop_and_wait(*runtime);
  EXPECT_FALSE(runtime->authenticating());
  EXPECT_FALSE(runtime->unlocked_flag());
  auto status = runtime->status();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->state, core::VaultState::Locked);
}

}  // namespace
}  // namespace tarnwick::vault_runtime::test
