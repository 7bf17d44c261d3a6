// Auto-lock deadlines, activity and focus, and the stored capture and auto-lock settings.
#include <fcntl.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "vault_runtime/tests/support/harness.h"

namespace tarnwick::vault_runtime::test {
namespace {

// Drives a real vault runtime on a hand-moved clock to pin down when it locks itself and what its
// stored settings survive. Time passes only when a test advances the clock, and a deadline takes
// effect when a tick or another runtime call next looks at it. Focus changes are built and applied
// in two separate steps, so tests can apply them late or out of order. Settings tests compare the
// policy file's bytes before and after a refused call, or drop the runtime and make a second one
// on the same directory to see what was saved.
std::vector<char> file_bytes(const std::filesystem::path& path) {
  // A file that cannot be opened reads as an empty vector, not as an error.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A focus change as the shell's tracker makes it.
FocusEvent focus_change(VaultRuntime& runtime, bool focused) {
  if (!focused) runtime.advance_lock_counter();
  runtime.set_window_active(focused);
  // Each call moves the unlock counter on, so building a second event makes the first one outdated
  // even before either is applied.
  return {runtime.advance_unlock_counter(), runtime.epoch(), focused};
}

TEST(AutoLock, InactivityLocksOnTheFirstTickAtTheDeadline) {
  Harness h;
  auto runtime = h.make_vault();
  h.clock.advance(millis(200'000));
  ASSERT_TRUE(runtime->record_activity().ok());
  // Activity at 200 s moves the 300 s deadline to 500 s. This step reaches 499.999 s, well past
  // the original deadline, and the next millisecond lands exactly on the new one.
  h.clock.advance(millis(299'999));
  runtime->auto_lock_tick();
  EXPECT_TRUE(runtime->unlocked_flag()) << "activity pushed the deadline";
  h.clock.advance(millis(1));
  runtime->auto_lock_tick();
  EXPECT_FALSE(runtime->unlocked_flag());
  EXPECT_EQ(runtime->status()->state, core::VaultState::Locked);
}

TEST(AutoLock, FocusLossLocksAfterItsTimeout) {
  Harness h;
  auto runtime = h.make_vault();
  ASSERT_TRUE(runtime->set_auto_lock(15, 300).ok());
  ASSERT_TRUE(runtime->apply_focus(focus_change(*runtime, false)).ok());
  h.clock.advance(millis(14'999));
  runtime->auto_lock_tick();
  EXPECT_TRUE(runtime->unlocked_flag());
  // The call still succeeds when it is ignored. Had it counted against the focus deadline, the
  // tick at exactly 15 s would leave the vault open.
  ASSERT_TRUE(runtime->record_activity().ok()) << "ignored while no window is active";
  h.clock.advance(millis(1));
  runtime->auto_lock_tick();
  EXPECT_FALSE(runtime->unlocked_flag());
}

TEST(AutoLock, RegainedFocusClearsTheFocusLossDeadline) {
  Harness h;
  auto runtime = h.make_vault();
  ASSERT_TRUE(runtime->apply_focus(focus_change(*runtime, false)).ok());
  h.clock.advance_seconds(30);
  ASSERT_TRUE(runtime->apply_focus(focus_change(*runtime, true)).ok());
  // 130 s have passed since focus was lost, still short of the 300 s inactivity limit, so a lock
  // here could only come from a leftover focus-loss deadline.
  h.clock.advance_seconds(100);
  runtime->auto_lock_tick();
  EXPECT_TRUE(runtime->unlocked_flag());
}

TEST(AutoLock, StaleFocusEventsDoNothing) {
  Harness h;
  auto runtime = h.make_vault();
  const FocusEvent lost = focus_change(*runtime, false);
  const FocusEvent regained = focus_change(*runtime, true);
  // The older job runs last: its counter is no longer current.
  ASSERT_TRUE(runtime->apply_focus(regained).ok());
  ASSERT_TRUE(runtime->apply_focus(lost).ok());
  h.clock.advance_seconds(61);
  runtime->auto_lock_tick();
  EXPECT_TRUE(runtime->unlocked_flag());

  // An event from before a lock and a new unlock does not apply either.
  const FocusEvent before_lock{runtime->unlock_counter(), runtime->epoch(), false};
  // The event above took the counter without advancing it, so it was current when made; this lock
  // and the unlock after it are what outdate it. The two waits add up to 122 s, too short for
  // inactivity to interfere.
  ASSERT_TRUE(runtime->lock().ok());
  ASSERT_TRUE(runtime->unlock(nullptr).ok());
  ASSERT_TRUE(runtime->apply_focus(before_lock).ok());
  h.clock.advance_seconds(61);
  runtime->auto_lock_tick();
  EXPECT_TRUE(runtime->unlocked_flag());
}

TEST(AutoLock, TickNeverWaitsForTheMainLock) {
  Harness h;
  auto runtime = h.make_vault();
  // The session observer runs inside status(), which holds the main lock; a tick on another
  // thread then returns at once instead of waiting (a wait would never end here).
  bool ticked = false;
  runtime->observe_session(std::make_shared<const std::function<void()>>([&] {
    std::thread other([&] {
      runtime->auto_lock_tick();
      ticked = true;
    });
    // Joining inside the observer turns a waiting tick into a hang, and also makes the plain bool
    // safe to read afterwards.
    other.join();
  }));
  // Clears any run from before this point, so the final check proves that status() itself called
  // the observer.
  ticked = false;
  h.clock.advance_seconds(300);
  // No tick has run since the deadline passed: status() notices the expiry and locks.
  EXPECT_EQ(runtime->status()->state, core::VaultState::Locked);
  EXPECT_TRUE(ticked);
}

TEST(AutoLockSettings, RangesAndPersistence) {
  struct Row {
    std::uint32_t focus_loss;
    std::uint32_t inactivity;
    bool accepted;
  };
  // Focus loss accepts 0 or 15 to 3600 seconds, inactivity 30 to 3600, both ends included. The
  // last accepted row must stay {3600, 3600}, because the restart check below expects it.
  const Row rows[] = {
      {0, 30, true},     {15, 30, true},     {3600, 3600, true}, {14, 300, false},
      {3601, 300, false}, {60, 29, false},   {60, 3601, false},  {0, 0, false},
  };
  Harness h;
  auto runtime = h.make_vault();
  const auto policy = h.vault_dir() / vault_files::kCapturePolicyFile;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.focus_loss) + " / " + std::to_string(row.inactivity));
    const auto before = file_bytes(policy);
    auto status = runtime->set_auto_lock(row.focus_loss, row.inactivity);
    if (row.accepted) {
      ASSERT_TRUE(status.ok()) << status.error();
      EXPECT_EQ(status->auto_lock, (contracts::AutoLockSettings{row.focus_loss, row.inactivity}));
    } else {
      EXPECT_THAT(status, IsVaultError(Kind::InvalidAutoLockSettings));
      EXPECT_EQ(file_bytes(policy), before);
    }
  }
  runtime.reset();
  EXPECT_EQ(h.make()->status()->auto_lock, (contracts::AutoLockSettings{3600, 3600})) << "kept across a restart";
}

TEST(AutoLockSettings, ZeroFocusLossNeverLocksOnFocus) {
  Harness h;
  auto runtime = h.make_vault();
  ASSERT_TRUE(runtime->set_auto_lock(0, 3600).ok());
  ASSERT_TRUE(runtime->apply_focus(focus_change(*runtime, false)).ok());
  // One second short of the inactivity limit, which is set to its maximum so that it cannot be
  // what locks the vault.
  h.clock.advance_seconds(3599);
  runtime->auto_lock_tick();
  EXPECT_TRUE(runtime->unlocked_flag());
}

TEST(AutoLockSettings, LockedOrCancelledWritesNothing) {
  Harness h;
  auto runtime = h.make_vault();
  const auto policy = h.vault_dir() / vault_files::kCapturePolicyFile;
  const auto before = file_bytes(policy);
  ASSERT_TRUE(runtime->lock().ok());
  EXPECT_THAT(runtime->set_auto_lock(15, 30), IsVaultError(Kind::Locked));
  EXPECT_EQ(file_bytes(policy), before);

  // Expired while nobody looked: the session's own answer.
  ASSERT_TRUE(runtime->unlock(nullptr).ok());
  // With no tick in between, set_auto_lock has to compare the clock with the deadline itself
  // before it writes.
  h.clock.advance_seconds(300);
  EXPECT_THAT(runtime->set_auto_lock(15, 30), IsVaultError(Kind::Locked));
  EXPECT_EQ(file_bytes(policy), before);
}

// Checks, at the moment the capture policy is written, whether capture is already off.
class WriteWatch : public vault_files::Syscalls {
 public:
  std::function<void()> on_write;
  bool fail_writes = false;
  int open(const char* path, int flags, mode_t mode) override {
    // Matches the file a save creates, by the marker in its path; other opens pass straight
    // through. The hook runs before the file exists, and a failure leaves nothing created.
    if ((flags & O_CREAT) && std::string_view(path).find(".write-") != std::string_view::npos) {
      if (on_write) on_write();
      if (fail_writes) {
        errno = ENOSPC;
        return -1;
      }
    }
    return Syscalls::open(path, flags, mode);
  }
};

TEST(CaptureSwitch, PauseStopsCaptureFirstAndAFailedSaveIsReported) {
  Harness h;
  WriteWatch watch;
  // Must be set before make_vault, since the services pick up the pointer when the runtime is
  // made. The watch is declared before the runtime so that it outlives it.
  h.syscalls = &watch;
  auto runtime = h.make_vault(true);
  CountingObserver observer;
  runtime->observe_capture(observer.observer());
  // Starts true so that a pause which never reaches the write fails the test too.
  bool capturing_at_write = true;
  // Runs in the middle of set_capture, so capturing() has to answer while that call is still in
  // progress.
  watch.on_write = [&] { capturing_at_write = runtime->capturing(); };
  watch.fail_writes = true;

  // ENOSPC from the watch surfaces as StorageFull, wrapped in the error that says the pause itself
  // was not saved.
  const VaultError expected =
      VaultError::capture_pause_not_persisted(VaultError::file_operation_failed(core::IoErrorKind::StorageFull));
  EXPECT_THAT(runtime->set_capture(false), IsVaultError(expected));
  EXPECT_FALSE(capturing_at_write);
  auto status = runtime->status();
  EXPECT_FALSE(status->capturing);
  EXPECT_EQ(status->error, localization::vault_error(expected));
  EXPECT_GE(observer.count(), 2);

  // The saved preference still says on.
  runtime.reset();
  watch.fail_writes = false;
  EXPECT_TRUE(h.make()->status()->capturing);
}

TEST(CaptureSwitch, SwitchingOnIsSavedBeforeCaptureStarts) {
  Harness h;
  WriteWatch watch;
  h.syscalls = &watch;
  auto runtime = h.make_vault(false);
  watch.fail_writes = true;
  // The reverse order of pausing: saving comes first, so a failed save leaves capture off.
  EXPECT_FALSE(runtime->set_capture(true).ok());
  EXPECT_FALSE(runtime->capturing());
  watch.fail_writes = false;

  // Plants an error so that its removal by the successful save can be seen.
  runtime->set_error(localization::message("error.unknown", "earlier"));
  auto status = runtime->set_capture(true);
  ASSERT_TRUE(status.ok());
  EXPECT_TRUE(status->capturing);
  EXPECT_FALSE(status->error) << "a successful save clears the last error";
  runtime.reset();
  EXPECT_TRUE(h.make()->status()->capturing);
}

TEST(CaptureSwitch, WorksWhileLockedButNotWithoutAVault) {
  Harness h;
  // This runtime is a temporary and is gone before make_vault creates a vault in the same
  // directory.
  EXPECT_THAT(h.make()->set_capture(true), IsVaultError(Kind::NotInitialized));
  auto runtime = h.make_vault(true);
  ASSERT_TRUE(runtime->lock().ok());
  auto status = runtime->set_capture(false);
  ASSERT_TRUE(status.ok());
  EXPECT_FALSE(status->capturing);
}

// Pausing uses the policy key the open vault holds: a keyring that has locked itself, or that
// fails every read, cannot keep capture running. Switching on reads the key fresh and fails.
TEST(CaptureSwitch, PausingNeverReadsTheKeyring) {
  for (const bool vault_locked : {false, true}) {
    SCOPED_TRACE(vault_locked ? "vault locked" : "vault unlocked");
    Harness h;
    auto runtime = h.make_vault(true);
    if (vault_locked) {
      ASSERT_TRUE(runtime->lock().ok());
    }
    // Failing starts after setup, and clearing the call list drops what setup did, so the loop
    // below sees the pause's calls alone.
    h.keychain->fail_read(platform::keychain_status::interaction_not_allowed);
    h.keychain->clear_calls();

    auto paused = runtime->set_capture(false);
    ASSERT_TRUE(paused.ok()) << paused.error();
    EXPECT_FALSE(paused->capturing);
    EXPECT_FALSE(paused->error);
    for (const auto& call : h.keychain->calls()) {
      EXPECT_NE(call.call, platform::MemoryKeychain::Call::read) << call.service;
    }

    // -25308 is the status scripted above. Getting it back shows that reads really were failing
    // while the pause succeeded.
    EXPECT_THAT(runtime->set_capture(true), IsVaultError(VaultError::device_operation_failed(-25308)));
    EXPECT_FALSE(runtime->capturing());

    // Saved: the next run starts paused.
    runtime.reset();
    // Lifts the scripted failure for the new runtime, which holds no key yet.
    h.keychain->fail_read(platform::keychain_status::success);
    EXPECT_FALSE(h.make()->status()->capturing);
  }
}

TEST(Activity, IgnoredUnlessUnlockedFocusedAndIdle) {
  Harness h;
  auto runtime = h.make_vault();
  runtime->set_window_active(false);
  h.clock.advance_seconds(299);
  // Activity that counted at 299 s would move the deadline to 599 s, and the tick at 300 s would
  // then find the vault still open.
  ASSERT_TRUE(runtime->record_activity().ok());
  h.clock.advance_seconds(1);
  runtime->auto_lock_tick();
  EXPECT_FALSE(runtime->unlocked_flag()) << "activity of an inactive application did not count";
}

}  // namespace
}  // namespace tarnwick::vault_runtime::test
