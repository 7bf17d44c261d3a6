// Opening at start, status, the instance lock, and how every lock path moves the counters.
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "vault_runtime/instance_lock.h"
#include "vault_runtime/tests/support/harness.h"

namespace tarnwick::vault_runtime::test {
namespace {

using ::testing::HasSubstr;

// Starts runtimes over a vault directory that is missing, damaged, in use or behind a failing key
// store, and checks what the status, the log and the errors then say. Such a test often makes a
// vault, drops its runtime to free the instance lock, changes a file or the key store, and opens
// the vault again; the helper here replaces a file's whole content for that. Capture ticks stand
// in for the retries of the capture thread. The later tests take the counters before and after an
// event and compare the difference, then check what still works after a stop.
void write_file(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

TEST(RuntimeStart, MissingDirectoryIsUninitializedWithDefaults) {
  Harness h;
  auto runtime = h.make();
  auto status = runtime->status();
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(status->state, core::VaultState::Uninitialized);
  // Epochs start at 1; 0 is left for the unlocked epoch to mean locked.
  EXPECT_EQ(status->epoch, 1u);
  EXPECT_FALSE(status->capturing);
  EXPECT_FALSE(status->capture_issue);
  EXPECT_FALSE(status->capture_initializing);
  // The count is absent rather than 0, which is what an unlocked empty vault reports.
  EXPECT_FALSE(status->entry_count);
  EXPECT_FALSE(status->error);
  EXPECT_EQ(status->data_location, h.vault_dir().string());
  // In seconds: 60 after a focus loss, 300 without activity.
  EXPECT_EQ(status->auto_lock, (contracts::AutoLockSettings{60, 300}));
  EXPECT_EQ(status->sensitivity, (contracts::SensitivitySettings{true, false}));
  EXPECT_EQ(h.log_text(), "");
  EXPECT_FALSE(runtime->capture_available());
  EXPECT_FALSE(std::filesystem::exists(h.vault_dir())) << "nothing is created at start";
}

TEST(RuntimeStart, DamagedManifestIsUnavailableWithTheStartupLine) {
  Harness h;
  std::filesystem::create_directories(h.vault_dir());
  // Valid JSON with a version that is refused. A manifest that exists but cannot be used makes the
  // vault Unavailable, not Uninitialized, so it is not taken for a directory without a vault.
  write_file(h.vault_dir() / "manifest.json", "{\"version\":0}");
  auto runtime = h.make();
  auto status = runtime->status();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->state, core::VaultState::Unavailable);
  EXPECT_TRUE(status->capture_initializing);
  EXPECT_EQ(status->error, localization::vault_error(Kind::InvalidVaultManifest));
  EXPECT_EQ(h.log_text(),
            "Protected vault startup is unavailable; automatic retries will preserve the saved capture "
            "preference: " +
                VaultError(Kind::InvalidVaultManifest).to_string() + "\n");
}

TEST(RuntimeStart, ExistingVaultOpensLockedWithItsCapturePreference) {
  for (const bool capture : {true, false}) {
    SCOPED_TRACE(capture);
    Harness h;
    // Dropping the runtime frees the instance lock; while it lived, the next one would answer
    // VaultInUse.
    h.make_vault(capture).reset();
    // Clears what making the vault logged, so the comparison below sees the lines of the second
    // start alone.
    h.log.str("");
    auto runtime = h.make();
    auto status = runtime->status();
    ASSERT_TRUE(status.ok());
    // The first runtime was unlocked when it was dropped, but an unlocked session does not carry
    // over to the next start.
    EXPECT_EQ(status->state, core::VaultState::Locked);
    EXPECT_EQ(status->capturing, capture);
    EXPECT_FALSE(status->error);
    EXPECT_FALSE(status->entry_count);
    EXPECT_EQ(h.log_text(), std::string("Protected vault opened; saved clipboard capture preference is ") +
                                (capture ? "ON" : "OFF") + ".\n");
  }
}

TEST(RuntimeStart, DamagedSensitivityPolicyMeansStrictMasking) {
  Harness h;
  h.make_vault().reset();
  // Written after the first runtime is gone, so the damage is met when the next one opens the
  // vault.
  write_file(h.vault_dir() / vault_files::kSensitivityPolicyFile, std::string(60, 'x'));
  auto runtime = h.make();
  auto status = runtime->status();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->state, core::VaultState::Locked) << "not a failure of opening";
  // An unreadable policy turns both switches on, which is stricter than the {true, false} of a
  // vault directory that does not exist yet.
  EXPECT_EQ(status->sensitivity, (contracts::SensitivitySettings{true, true}));
  EXPECT_EQ(status->error,
            localization::message("error.sensitivityPolicy",
                                  "Sensitivity settings could not be read; strict masking remains enabled."));
}

TEST(RuntimeStart, CapturePolicyOfAnotherManifestIsAnIdentityMismatch) {
  Harness h;
  h.make_vault().reset();
  // Flipping one bit leaves the digest its length but makes it name a different manifest, so the
  // mismatch is in the identity and not in the format.
  h.rewrite_policy([](vault_files::CaptureSettings& s) { s.manifest_digest[0] ^= 1; });
  auto runtime = h.make();
  EXPECT_EQ(runtime->status()->error, localization::vault_error(Kind::CaptureIdentityMismatch));
  EXPECT_FALSE(runtime->capture_available());
}

TEST(RuntimeStart, SecondRuntimeOnOneVaultIsInUseUntilTheFirstIsGone) {
  Harness h;
  // Held in a variable, unlike in the tests above, so the instance lock stays taken while the
  // second runtime starts.
  auto first = h.make_vault();
  auto second = h.make();
  auto status = second->status();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->state, core::VaultState::Unavailable);
  EXPECT_TRUE(status->capture_initializing);
  EXPECT_EQ(status->error, localization::vault_error(Kind::VaultInUse));
  EXPECT_THAT(second->open_existing(), IsVaultError(Kind::VaultInUse));

  // The capture thread of the second keeps retrying and succeeds once the first is gone.
  first.reset();
  CaptureWorker worker;
  // The second runtime was not made again: a single tick is enough for it to open the vault, and
  // the error from its start goes away.
  EXPECT_TRUE(tick(*second, worker, *h.pasteboard, {}).ok());
  status = second->status();
  EXPECT_EQ(status->state, core::VaultState::Locked);
  EXPECT_FALSE(status->error);
}

TEST(InstanceLock, AnotherProcessIsRefused) {
  Harness h;
  auto runtime = h.make_vault();
  // A real second process is needed to show that the lock also holds outside the process that took
  // it.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto lock = InstanceLock::acquire(h.vault_dir() / kInstanceLockFile);
    // The verdict travels in the exit code, because a failed expectation in the child would not
    // reach the parent's test results. _exit skips the exit handlers and stream flushing that the
    // child inherited from the parent.
    _exit(!lock.ok() && lock.error().is(Kind::VaultInUse) ? 0 : 1);
  }
  int wait_status = 0;
  ASSERT_EQ(waitpid(child, &wait_status, 0), child);
  // A child ended by a signal does not count as exited, so a crash fails the test too.
  EXPECT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0);
}

TEST(RuntimeStart, LockedKeyringIsReportedAndRetriedByCapture) {
  Harness h;
  h.make_vault().reset();
  // Set after the vault is made, so that creating it still succeeds. The start meets this status
  // as -25308.
  h.keychain->fail_read(platform::keychain_status::interaction_not_allowed);
  auto runtime = h.make();
  auto status = runtime->status();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->state, core::VaultState::Unavailable);
  EXPECT_EQ(status->error, localization::vault_error(VaultError::device_operation_failed(-25308)));
  EXPECT_THAT(h.log_text(), HasSubstr("(OSStatus -25308)"));

  CaptureWorker worker;
  // The first tick tries to open the vault and returns the key store's error. The status then
  // changes from the plain vault error to the message that capture is waiting.
  EXPECT_THAT(tick(*runtime, worker, *h.pasteboard, {}), IsVaultError(VaultError::device_operation_failed(-25308)));
  EXPECT_EQ(runtime->status()->error,
            localization::message("capture.waiting", VaultError::device_operation_failed(-25308).to_string()));

  // Unlocking the keyring: the next due attempt opens the vault and clears the waiting message.
  h.keychain->fail_read(platform::keychain_status::success);
  // The key store already works here, but the next attempt is due 250 ms after the failed one at
  // 0, so a tick at 249 ms does nothing.
  EXPECT_EQ(outcome(tick(*runtime, worker, *h.pasteboard, millis(249))), TickOutcome::Idle);
  EXPECT_TRUE(tick(*runtime, worker, *h.pasteboard, millis(250)).ok());
  status = runtime->status();
  EXPECT_EQ(status->state, core::VaultState::Locked);
  EXPECT_FALSE(status->error);
  EXPECT_FALSE(status->capture_initializing);
}

// The key store's identity pin names the vault's id with other public keys.
void replace_identity_pin(Harness& h) {
  const auto header = h.header();
  // The genuine pin is removed first, so the forged one added below takes its place.
  ASSERT_TRUE(device_auth::vault::remove(*h.keychain, device_auth::kIdentityService, header.vault).ok());
  std::vector<std::uint8_t> pin(header.vault.begin(), header.vault.end());
  // Growing the vector fills the bytes after the id with 9, so the pin has the expected length and
  // the right id, and just the key part differs.
  pin.resize(device_auth::kIdentityBytes, 9);
  ASSERT_TRUE(device_auth::vault::add(*h.keychain, device_auth::kIdentityService, header.vault, pin,
                                      platform::KeychainAccess::none)
                  .ok());
}

template <typename T>
std::optional<VaultError> error_of(const core::Result<T>& result) {
  // Success becomes nullopt, which never equals an expected error, so a call that wrongly succeeds
  // fails the comparison.
  if (result.ok()) return std::nullopt;
  return result.error();
}

TEST(IdentityPin, APinOfOtherKeysStopsEveryOperationBeforeAnyPrompt) {
  using Runtime = std::shared_ptr<VaultRuntime>;
  // Each row starts from an unlocked vault and swaps the pin just before the step under test. The
  // runtime is passed by reference because the first row drops it and makes another.
  const struct {
    const char* operation;
    std::function<std::optional<VaultError>(Harness&, Runtime&)> run;
  } rows[] = {
      {"opening at start",
       [](Harness& h, Runtime& r) {
         r.reset();
         replace_identity_pin(h);
         r = h.make();
         EXPECT_EQ(r->status()->state, core::VaultState::Unavailable);
         // Starting reports the problem through the status alone, so opening is tried again to get
         // the error itself.
         return error_of(r->open_existing());
       }},
      {"unlock",
       [](Harness& h, Runtime& r) {
         EXPECT_TRUE(r->lock().ok());
         replace_identity_pin(h);
         return error_of(r->unlock(nullptr));
       }},
      {"protection settings",
       [](Harness& h, Runtime& r) {
         replace_identity_pin(h);
         return error_of(r->set_sensitivity(false, true, nullptr));
       }},
      {"auto-lock settings",
       [](Harness& h, Runtime& r) {
         replace_identity_pin(h);
         return error_of(r->set_auto_lock(15, 30));
       }},
      {"switching capture on",
       [](Harness& h, Runtime& r) {
         // Capture is switched off first, so that switching it on is a real change that has to
         // check the pin.
         EXPECT_TRUE(r->set_capture(false).ok());
         replace_identity_pin(h);
         auto result = r->set_capture(true);
         EXPECT_FALSE(r->capturing());
         return error_of(result);
       }},
      {"capture",
       [](Harness& h, Runtime& r) {
         replace_identity_pin(h);
         CaptureWorker worker;
         auto result = tick(*r, worker, *h.pasteboard, {});
         // The mismatch must stop the tick before it stores anything.
         EXPECT_EQ(h.stored_records(), 0u);
         return error_of(result);
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.operation);
    Harness h;
    auto runtime = h.make_vault();
    // Counted after the vault is made, so prompts from its creation are left out.
    const std::size_t prompts = h.authenticator.prompts();
    EXPECT_EQ(row.run(h, runtime), VaultError(Kind::CaptureIdentityMismatch));
    EXPECT_EQ(h.authenticator.prompts(), prompts);
  }
}

// Every event that moves the counters, from an unlocked vault, moves exactly the ones it names.
TEST(RuntimeCounters, EachEventMovesExactlyItsCounters) {
  struct Row {
    const char* event;
    std::function<void(Harness&, VaultRuntime&)> run;
    // Differences from the state before: lock counter, epoch, unlock counter; whether the
    // unlocked epoch is then 0 (locked) or the new epoch (unlocked), and session observer calls.
    std::uint64_t lock;
    std::uint64_t epoch;
    std::uint64_t unlock;
    bool unlocked_after;
    int session_notifications;
  };
  // 300 s is the default inactivity limit, so the session has just expired. Nothing moves until a
  // tick or a status query notices it.
  const auto expire = [](Harness& h, VaultRuntime&) { h.clock.advance_seconds(300); };
  // A lock step followed by lock() moves the lock counter and the epoch twice but notifies once,
  // since the session is already locked the second time. In the unlock row, lock() accounts for 1,
  // 1, 0 of the 2, 2, 1, so the unlock itself moves all three counters by one. Stopping notifies
  // nobody, because the observers are gone by then.
  const Row rows[] = {
      {"lock()", [](Harness&, VaultRuntime& r) { ASSERT_TRUE(r.lock().ok()); }, 1, 1, 0, false, 1},
      {"stop()", [](Harness&, VaultRuntime& r) { r.stop(); }, 1, 1, 0, false, 0},
      {"lock step of the system hook or the shell", [](Harness&, VaultRuntime& r) { r.lock_step(); }, 1, 1, 0, false,
       1},
      {"shell lock: lock step, then lock()",
       [](Harness&, VaultRuntime& r) {
         r.lock_step();
         ASSERT_TRUE(r.lock().ok());
       },
       2, 2, 0, false, 1},
      {"auto-lock tick after expiry",
       [&](Harness& h, VaultRuntime& r) {
         expire(h, r);
         r.auto_lock_tick();
       },
       1, 1, 0, false, 1},
      {"status finding the session expired",
       [&](Harness& h, VaultRuntime& r) {
         expire(h, r);
         ASSERT_EQ(r.status()->state, core::VaultState::Locked);
       },
       1, 1, 0, false, 1},
      {"completed unlock",
       [](Harness&, VaultRuntime& r) {
         ASSERT_TRUE(r.lock().ok());
         ASSERT_TRUE(r.unlock(nullptr).ok());
       },
       2, 2, 1, true, 2},
      {"protection settings saved after re-authentication",
       [](Harness&, VaultRuntime& r) { ASSERT_TRUE(r.set_sensitivity(false, false, nullptr).ok()); }, 0, 1, 1, true,
       0},
      {"focus change applied", [](Harness&, VaultRuntime& r) {
         // The event carries the current unlock counter and epoch, so it belongs to the session
         // that is open now.
         r.set_window_active(false);
         ASSERT_TRUE(r.apply_focus({r.unlock_counter(), r.epoch(), false}).ok());
       },
       0, 0, 0, true, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.event);
    Harness h;
    auto runtime = h.make_vault();
    CountingObserver session;
    runtime->observe_session(session.observer());
    // Installing an observer already calls it once; this is subtracted below.
    const int initial_calls = session.count();
    const Counters before = counters(*runtime);
    ASSERT_TRUE(before.unlocked);
    row.run(h, *runtime);
    const Counters after = counters(*runtime);
    Counters expected{before.lock + row.lock, before.epoch + row.epoch, 0, before.unlock + row.unlock,
                      row.unlocked_after};
    // Saving the settings moves the epoch without locking, so the unlocked epoch has to follow it
    // to the new value.
    if (row.unlocked_after) expected.unlocked_epoch = expected.epoch;
    EXPECT_EQ(after, expected);
    EXPECT_EQ(session.count() - initial_calls, row.session_notifications);
  }
}

TEST(RuntimeCounters, ReauthenticationWithoutASaveMovesOnlyTheUnlockCounter) {
  Harness h;
  auto runtime = h.make_vault();
  // The save is the one thing left to fail: the sensitivity file cannot be replaced.
  std::filesystem::create_directory(h.vault_dir() / "blocker");
  std::filesystem::remove(h.vault_dir() / vault_files::kSensitivityPolicyFile);
  // A directory now stands at the file's path. A file can be neither opened for writing there nor
  // renamed over it, so the save fails after the re-authentication has succeeded.
  std::filesystem::rename(h.vault_dir() / "blocker", h.vault_dir() / vault_files::kSensitivityPolicyFile);
  const Counters before = counters(*runtime);
  EXPECT_FALSE(runtime->set_sensitivity(false, false, nullptr).ok());
  Counters expected = before;
  // A successful save also moves the epoch. Here just the re-authentication counts, so views from
  // before stay current.
  expected.unlock += 1;
  EXPECT_EQ(counters(*runtime), expected);
  EXPECT_EQ(runtime->status()->state, core::VaultState::Unlocked) << "a failed save does not lock";
}

TEST(RuntimeLock, LockedStatusHasNoEntryCountAndUnlockedHasOne) {
  Harness h;
  auto runtime = h.make_vault();
  auto unlocked = runtime->status();
  EXPECT_EQ(unlocked->state, core::VaultState::Unlocked);
  // An unlocked empty vault reports 0, whereas the locked one below reports no count at all.
  EXPECT_EQ(unlocked->entry_count, 0u);
  auto locked = runtime->lock();
  ASSERT_TRUE(locked.ok());
  EXPECT_EQ(locked->state, core::VaultState::Locked);
  EXPECT_FALSE(locked->entry_count);
  EXPECT_EQ(locked->epoch, unlocked->epoch + 1);
}

TEST(RuntimeLock, LockWithoutAVaultAnswersTheStatus) {
  Harness h;
  auto runtime = h.make();
  auto status = runtime->lock();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->state, core::VaultState::Uninitialized);
  // The epoch moves from 1 to 2 even though there was nothing to lock.
  EXPECT_EQ(status->epoch, 2u);
}

TEST(RuntimeStop, StatusStillAnswersAndObserversAreGone) {
  Harness h;
  auto runtime = h.make_vault();
  CountingObserver capture;
  CountingObserver session;
  runtime->observe_capture(capture.observer());
  runtime->observe_session(session.observer());
  EXPECT_EQ(capture.count(), 1) << "notified once when installed";
  EXPECT_EQ(session.count(), 1);
  // Locks the vault without telling the session observer, whose count is still 1 at the end.
  runtime->stop();
  EXPECT_TRUE(runtime->stopped());
  auto status = runtime->status();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->state, core::VaultState::Locked);
  // Saving the capture setting still works after a stop. This call and the lock step below would
  // reach the observers if they were still installed.
  ASSERT_TRUE(runtime->set_capture(false).ok());
  runtime->lock_step();
  EXPECT_EQ(capture.count(), 1);
  EXPECT_EQ(session.count(), 1);
}

}  // namespace
}  // namespace tarnwick::vault_runtime::test
