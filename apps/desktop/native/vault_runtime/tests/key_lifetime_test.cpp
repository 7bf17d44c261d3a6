// The session's private key and content keys go with every lock, at once, whatever holds the
// main lock meanwhile.
#include <condition_variable>
#include <thread>

#include "vault_runtime/tests/support/entry_vault.h"

namespace tarnwick::vault_runtime::test {
namespace {

using Keys = VaultRuntime::SessionKeys;

// A focus change as the shell's tracker makes it.
FocusEvent focus_change(VaultRuntime& runtime, bool focused) {
  if (!focused) runtime.advance_lock_counter();
  runtime.set_window_active(focused);
  return {runtime.advance_unlock_counter(), runtime.epoch(), focused};
}

// Reads that leave a key behind in the cache: a search, a detail view.
std::size_t read_entries(EntryVault& v, const std::string& id) {
  EXPECT_TRUE(v.runtime->history("").ok());
  EXPECT_TRUE(v.runtime->detail(id).ok());
  return v.runtime->session_keys_for_testing().content_keys;
}

TEST(KeyLifetime, EveryLockSourceWipesTheKeys) {
  const struct {
    const char* source;
    std::function<void(EntryVault&)> lock;
  } rows[] = {
      {"the lock command", [](EntryVault& v) { ASSERT_TRUE(v.runtime->lock().ok()); }},
      // The lock button and menu item, and screen lock, sleep, wake and a session switch, all
      // take the same step before their lock job runs.
      {"the shell's or a notification's step", [](EntryVault& v) { v.runtime->lock_step(); }},
      {"focus loss, at the auto-lock tick",
       [](EntryVault& v) {
         ASSERT_TRUE(v.runtime->set_auto_lock(15, 300).ok());
         ASSERT_TRUE(v.runtime->apply_focus(focus_change(*v.runtime, false)).ok());
         v.h.clock.advance_seconds(15);
         v.runtime->auto_lock_tick();
       }},
      {"inactivity, at the auto-lock tick",
       [](EntryVault& v) {
         v.h.clock.advance_seconds(300);
         v.runtime->auto_lock_tick();
       }},
      {"inactivity, noticed by a status query",
       [](EntryVault& v) {
         v.h.clock.advance_seconds(300);
         ASSERT_TRUE(v.runtime->status().ok());
       }},
      {"shutdown", [](EntryVault& v) { v.runtime->stop(); }},
      {"a lock while a reveal waits for its prompt",
       [](EntryVault& v) {
         const auto id = v.h.store(record_of({{{std::string(kText), std::string(kSecret)}}}));
         auto prepared = during_prompt(
             v.h, [&] { return v.runtime->prepare_original(id, false, nullptr); },
             [&] {
               v.runtime->lock_step();
               EXPECT_EQ(v.runtime->session_keys_for_testing(), kNoKeys) << "while the prompt is open";
             });
         EXPECT_THAT(prepared, IsVaultError(Kind::OperationCancelled));
       }},
      {"a lock while a protection change waits for its prompt",
       [](EntryVault& v) {
         auto saved = during_prompt(
             v.h, [&] { return v.runtime->set_sensitivity(false, false, nullptr); },
             [&] {
               v.runtime->lock_step();
               EXPECT_EQ(v.runtime->session_keys_for_testing(), kNoKeys) << "while the prompt is open";
             });
         EXPECT_THAT(saved, IsVaultError(Kind::OperationCancelled));
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.source);
    EntryVault v;
    const std::string id = v.h.store(record_of({{{std::string(kText), "hello"}}}));
    const std::size_t kept = read_entries(v, id);
    ASSERT_GT(kept, 0u);
    ASSERT_EQ(v.runtime->session_keys_for_testing(), keys_held(kept));
    row.lock(v);
    EXPECT_EQ(v.runtime->session_keys_for_testing(), kNoKeys);
    EXPECT_THAT(v.runtime->detail(id), IsVaultError(Kind::Locked));
    EXPECT_EQ(v.runtime->session_keys_for_testing(), kNoKeys) << "nothing comes back until an unlock";
  }
}

// A lock's own unlock gives the keys back only to reads after it.
TEST(KeyLifetime, KeysComeBackOnlyWithTheNextUnlock) {
  EntryVault v;
  const std::string id = v.h.store(record_of({{{std::string(kText), "hello"}}}));
  read_entries(v, id);
  ASSERT_TRUE(v.runtime->lock().ok());
  ASSERT_TRUE(v.runtime->unlock(nullptr).ok());
  EXPECT_EQ(v.runtime->session_keys_for_testing(), keys_held(0));
  EXPECT_EQ(read_entries(v, id), 1u);
}

// The detail view holds the main lock while its first image preview decodes (held here until
// released). A lock wipes the keys while the detail is still held; the detail then stops before
// its next representation and answers OperationCancelled, and the lock completes.
TEST(KeyLifetime, ALockDuringASlowDetailWipesTheKeysWhileTheDetailIsHeld) {
  const struct {
    const char* source;
    bool shell_step;  // the lock button's step on the calling thread before the lock job
  } rows[] = {{"lock command", false}, {"lock button", true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.source);
    EntryVault v;
    v.set_masking(false);
    const std::string id = v.h.store(record_of(broken_jpegs(12)));
    HeldPreview decoder;
    v.preview = decoder.maker();

    core::Result<contracts::EntryDetail> detail = core::fail(Kind::SessionUnavailable);
    std::thread viewer([&] { detail = v.runtime->detail(id); });
    ASSERT_TRUE(decoder.wait_held());
    EXPECT_EQ(v.runtime->session_keys_for_testing(), keys_held(1));

    core::Result<contracts::VaultStatus> locked = core::fail(Kind::SessionUnavailable);
    if (row.shell_step) v.runtime->lock_step();
    std::thread locker([&] { locked = v.runtime->lock(); });
    EXPECT_TRUE(soon([&] { return v.runtime->session_keys_for_testing() == kNoKeys; }));
    EXPECT_TRUE(decoder.held()) << "wiped while the detail still holds the main lock";

    decoder.release();
    viewer.join();
    locker.join();
    EXPECT_THAT(detail, IsVaultError(Kind::OperationCancelled));
    EXPECT_EQ(decoder.calls(), 1) << "no representation is tried after the lock";
    ASSERT_TRUE(locked.ok()) << locked.error();
    EXPECT_EQ(locked->state, core::VaultState::Locked);
    EXPECT_EQ(v.runtime->session_keys_for_testing(), kNoKeys);
  }
}

// A search that a lock overtakes part-way answers OperationCancelled, and the keys it kept for
// the records it had read go with the lock's step.
TEST(KeyLifetime, ASearchOvertakenByALockLeavesNoKey) {
  EntryVault v;
  for (int i = 0; i < 40; ++i) v.h.store(record_of({{{std::string(kText), "entry " + std::to_string(i)}}}));
  v.lock_at_reading = 30;
  EXPECT_THAT(v.runtime->history(""), IsVaultError(Kind::OperationCancelled));
  EXPECT_EQ(v.runtime->session_keys_for_testing(), kNoKeys);
}

// An inactivity deadline that passes while a detail holds the main lock: the next auto-lock tick
// takes the lock step at once (the keys go, the detail stops with the session's own answer, Locked),
// and the counters move once.
TEST(KeyLifetime, AnExpiryDuringASlowDetailWipesTheKeysAtTheNextTick) {
  EntryVault v;
  v.set_masking(false);
  const std::string id = v.h.store(record_of(broken_jpegs(12)));
  HeldPreview decoder;
  v.preview = decoder.maker();
  const Counters before = counters(*v.runtime);

  core::Result<contracts::EntryDetail> detail = core::fail(Kind::SessionUnavailable);
  std::thread viewer([&] { detail = v.runtime->detail(id); });
  ASSERT_TRUE(decoder.wait_held());
  v.h.clock.advance_seconds(299);
  v.runtime->auto_lock_tick();
  EXPECT_EQ(v.runtime->session_keys_for_testing(), keys_held(1)) << "not yet";
  v.h.clock.advance_seconds(1);
  v.runtime->auto_lock_tick();
  EXPECT_EQ(v.runtime->session_keys_for_testing(), kNoKeys);
  EXPECT_TRUE(decoder.held());

  decoder.release();
  viewer.join();
  EXPECT_THAT(detail, IsVaultError(Kind::Locked));
  EXPECT_EQ(decoder.calls(), 1);
  v.runtime->auto_lock_tick();
  EXPECT_EQ(v.runtime->status()->state, core::VaultState::Locked);
  EXPECT_EQ(counters(*v.runtime), (Counters{before.lock + 1, before.epoch + 1, 0, before.unlock, false}));
}

// A focus loss while a detail holds the main lock counts from the loss, not from when the main
// lock is free: with a 15 s focus-loss lock the keys go 15 s after the loss, whether the detail
// still decodes then or had ended before.
TEST(KeyLifetime, AFocusLossDuringASlowDetailCountsFromTheLoss) {
  for (const bool held_past_deadline : {true, false}) {
    SCOPED_TRACE(held_past_deadline ? "the detail still decodes at the deadline"
                                    : "the detail ended before the deadline");
    EntryVault v;
    v.set_masking(false);
    ASSERT_TRUE(v.runtime->set_auto_lock(15, 300).ok());
    const std::string id = v.h.store(record_of(broken_jpegs(12)));
    HeldPreview decoder;
    v.preview = decoder.maker();

    core::Result<contracts::EntryDetail> detail = core::fail(Kind::SessionUnavailable);
    std::thread viewer([&] { detail = v.runtime->detail(id); });
    ASSERT_TRUE(decoder.wait_held());
    // The shell records the change at once and applies it in a job, which waits for the main lock.
    const FocusEvent lost = focus_change(*v.runtime, false);
    std::thread job([&] { v.runtime->apply_focus(lost).ignore(); });

    if (held_past_deadline) {
      v.h.clock.advance(millis(14'999));
      v.runtime->auto_lock_tick();
      EXPECT_EQ(v.runtime->session_keys_for_testing(), keys_held(1)) << "not yet";
      v.h.clock.advance(millis(1));
      v.runtime->auto_lock_tick();
      EXPECT_EQ(v.runtime->session_keys_for_testing(), kNoKeys) << "15 s after the loss";
      EXPECT_TRUE(decoder.held());
      decoder.release();
      viewer.join();
      job.join();
      EXPECT_THAT(detail, IsVaultError(Kind::Locked));
    } else {
      v.h.clock.advance_seconds(10);
      decoder.release();
      viewer.join();
      job.join();
      EXPECT_TRUE(detail.ok()) << detail.error();
      v.h.clock.advance(millis(4'999));
      v.runtime->auto_lock_tick();
      EXPECT_EQ(v.runtime->session_keys_for_testing(), keys_held(1)) << "not yet";
      v.h.clock.advance(millis(1));
      v.runtime->auto_lock_tick();
      EXPECT_EQ(v.runtime->session_keys_for_testing(), kNoKeys)
          << "15 s after the loss, 5 s after the detail";
    }
    EXPECT_EQ(v.runtime->status()->state, core::VaultState::Locked);
  }
}

// Activity reported while a detail holds the main lock counts from its report: the tick does
// not lock a vault the user is clicking in when the old deadline passes, the detail answers its
// view, and the inactivity deadline runs from the report.
TEST(KeyLifetime, ActivityDuringASlowDetailCountsFromItsReport) {
  EntryVault v;
  v.set_masking(false);
  const std::string id = v.h.store(record_of(broken_jpegs(12)));
  HeldPreview decoder;
  v.preview = decoder.maker();

  core::Result<contracts::EntryDetail> detail = core::fail(Kind::SessionUnavailable);
  std::thread viewer([&] { detail = v.runtime->detail(id); });
  ASSERT_TRUE(decoder.wait_held());
  v.h.clock.advance_seconds(200);
  std::atomic<bool> reported{false};
  core::Result<void> activity = core::fail(Kind::SessionUnavailable);
  std::thread reporter([&] {
    activity = v.runtime->record_activity();
    reported = true;
  });
  EXPECT_TRUE(soon([&] { return reported.load(); })) << "a report does not wait for the detail";
  v.h.clock.advance_seconds(100);
  v.runtime->auto_lock_tick();
  EXPECT_EQ(v.runtime->session_keys_for_testing(), keys_held(1))
      << "300 s after the unlock, 100 s after the report";

  decoder.release();
  viewer.join();
  reporter.join();
  EXPECT_TRUE(activity.ok()) << activity.error();
  EXPECT_TRUE(detail.ok()) << detail.error();
  v.h.clock.advance(millis(199'999));
  v.runtime->auto_lock_tick();
  EXPECT_TRUE(v.runtime->unlocked_flag());
  v.h.clock.advance(millis(1));
  v.runtime->auto_lock_tick();
  EXPECT_FALSE(v.runtime->unlocked_flag()) << "300 s after the report";
  EXPECT_EQ(v.runtime->session_keys_for_testing(), kNoKeys);
}

// Activity reported while a search holds the main lock counts from its report too: the search
// passes the old deadline half-way and still answers its page.
TEST(KeyLifetime, ActivityDuringASlowSearchCountsFromItsReport) {
  Harness h;
  std::shared_ptr<VaultRuntime> runtime;
  std::atomic<int> readings{-1};  // counted once the search starts
  std::atomic<bool> reported{false};
  std::thread reporter;
  Services services = h.services();
  services.clock = [&, clock = services.clock] {
    // Half-way through the search: 200 s on, the user reports activity; 100 s later the search
    // goes on.
    if (readings >= 0 && ++readings == 40) {
      h.clock.advance_seconds(200);
      reporter = std::thread([&] {
        runtime->record_activity().ignore();
        reported = true;
      });
      EXPECT_TRUE(soon([&] { return reported.load(); })) << "a report does not wait for the search";
      h.clock.advance_seconds(100);
    }
    return clock();
  };
  runtime = VaultRuntime::make(h.vault_dir(), services);
  ASSERT_TRUE(runtime->create(request(), nullptr).ok());
  for (int i = 0; i < 40; ++i) h.store(record_of({{{std::string(kText), "entry " + std::to_string(i)}}}));

  readings = 0;
  auto page = runtime->history("");
  readings = -1;
  ASSERT_TRUE(reporter.joinable()) << "the search read the clock fewer than 40 times";
  reporter.join();
  ASSERT_TRUE(page.ok()) << page.error();
  EXPECT_EQ(page->entries.size(), 40u);
  h.clock.advance(millis(199'999));
  runtime->auto_lock_tick();
  EXPECT_TRUE(runtime->unlocked_flag());
  h.clock.advance(millis(1));
  runtime->auto_lock_tick();
  EXPECT_FALSE(runtime->unlocked_flag()) << "300 s after the report";
}

// A window request that waits until released, as the main thread may keep it waiting 5 s.
class HeldWindow {
 public:
  WindowCallback callback(VaultRuntime& runtime) {
    return [this, &runtime](std::uint64_t) -> core::Result<std::uint64_t> {
      std::unique_lock lock(mutex_);
      waiting_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_; });
      waiting_ = false;
      return runtime.lock_counter();
    };
  }
  bool wait_held() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return waiting_; });
  }
  bool held() {
    std::lock_guard lock(mutex_);
    return waiting_;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool waiting_ = false;
  bool released_ = false;
};

// The device key that an unlock, a creation or a re-authentication read behind the prompt goes
// with a lock while the window request after the prompt still waits, and with the operation's
// end on every path.
TEST(KeyLifetime, ALockWipesTheDeviceKeyWhileTheWindowRequestWaits) {
  using Operation = std::function<core::Result<void>(VaultRuntime&, const WindowCallback&)>;
  const auto status = [](core::Result<contracts::VaultStatus> r) -> core::Result<void> {
    if (!r.ok()) return core::fail(std::move(r).error());
    return {};
  };
  const struct {
    const char* operation;
    bool vault;   // made and unlocked first
    bool locked;  // then locked
    Operation run;
  } rows[] = {
      {"unlock", true, true, [&](VaultRuntime& r, const WindowCallback& w) { return status(r.unlock(w)); }},
      {"creation", false, false,
       [&](VaultRuntime& r, const WindowCallback& w) { return status(r.create(request(), w)); }},
      {"protection change", true, false,
       [&](VaultRuntime& r, const WindowCallback& w) { return status(r.set_sensitivity(false, false, w)); }},
      {"original access", true, false,
       [](VaultRuntime& r, const WindowCallback& w) -> core::Result<void> {
         auto prepared = r.prepare_original(std::string(32, 'a'), false, w);
         if (!prepared.ok()) return core::fail(std::move(prepared).error());
         return {};
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.operation);
    for (const bool lock : {true, false}) {
      SCOPED_TRACE(lock ? "locked while the request waits" : "not locked");
      Harness h;
      auto runtime = row.vault ? h.make_vault() : h.make();
      if (row.locked) {
        ASSERT_TRUE(runtime->lock().ok());
      }
      HeldWindow window;
      core::Result<void> result = core::fail(Kind::SessionUnavailable);
      std::thread worker([&] { result = row.run(*runtime, window.callback(*runtime)); });
      ASSERT_TRUE(window.wait_held());
      EXPECT_TRUE(runtime->device_key_held_for_testing()) << "read behind the prompt";
      if (lock) {
        ASSERT_TRUE(runtime->lock().ok());
        EXPECT_FALSE(runtime->device_key_held_for_testing()) << "wiped by the time the lock returned";
        EXPECT_TRUE(window.held());
      }
      window.release();
      worker.join();
      if (lock) {
        EXPECT_THAT(result, IsVaultError(Kind::OperationCancelled));
      } else {
        EXPECT_TRUE(result.ok()) << result.error();
      }
      EXPECT_FALSE(runtime->device_key_held_for_testing()) << "nothing outlives the operation";
      EXPECT_EQ(runtime->session_keys_for_testing().private_key, !lock);
    }
  }
}

}  // namespace
}  // namespace tarnwick::vault_runtime::test
