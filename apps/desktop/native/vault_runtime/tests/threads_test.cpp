// The two worker threads, shutdown, and concurrent use (also run under ThreadSanitizer).
#include <condition_variable>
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
  runtime->stop();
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
  runtime->stop();
  EXPECT_EQ(session.count(), 2) << "once when observed, once when locked";
}

TEST(Workers, ReleasingTheRuntimeEndsTheThreads) {
  Harness h;
  std::weak_ptr<VaultRuntime> weak;
  {
    auto runtime = h.make_vault();
    weak = runtime;
    runtime->start_worker();
    std::this_thread::sleep_for(kWorkerTick * 2);
  }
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
  {
    auto runtime = h.make_vault();
    weak = runtime;
    runtime->start_worker();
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
  h.pasteboard->set_before_read(nullptr);
  // The detached capture thread ends at its next wake-up.
  std::this_thread::sleep_for(kWorkerTick * 2);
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
  runtime->stop();
  EXPECT_FALSE(runtime->authenticating());
  EXPECT_FALSE(runtime->unlocked_flag());
  auto status = runtime->status();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->state, core::VaultState::Locked);
}

}  // namespace
}  // namespace tarnwick::vault_runtime::test
