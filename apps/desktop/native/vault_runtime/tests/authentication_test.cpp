// Unlock, vault creation and re-authentication against a prompt the test controls.
#include <thread>

#include "adapters/tests/support/faulty_syscalls.h"
#include "testing/scripted_random.h"
#include "vault_runtime/tests/support/harness.h"

namespace tarnwick::vault_runtime::test {
namespace {

using platform::AuthenticationOutcome;

// Drives unlock, vault creation and set_sensitivity on a runtime whose prompt, key store, clock,
// random source and system calls come from the harness. during_prompt takes the operation and an
// action to run while its prompt is open, so a lock, a second call or a focus change can land at
// that moment. The window callback is the second such point: it receives an epoch and answers with
// a lock counter or an error. After a failed creation, expect_clean_outcome looks for leftovers
// with staging_left and then uses a second runtime on the same harness to show that the state on
// disk is usable.
std::vector<std::string> staging_left(const Harness& h) {
  std::vector<std::string> names;
  const auto parent = h.vault_dir().parent_path();
  if (!std::filesystem::exists(parent)) return names;
  for (const auto& entry : std::filesystem::directory_iterator(parent)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".setup-")) names.push_back(name);
  }
  return names;
}

// --- Unlock ---

TEST(Unlock, EveryLockDuringThePromptCancelsItAndLeavesTheVaultLocked) {
  // The source text labels the trace, and the two flags choose where the interruption happens.
  // With both false, the lock runs while the prompt is open.
  struct Row {
    const char* source;
    std::function<void(VaultRuntime&)> lock;
    bool window_gone = false;
    // The lock lands while the window comes forward, after the checks that follow the prompt.
    bool in_window = false;
  };
  const Row rows[] = {
      {"lock()", [](VaultRuntime& r) { ASSERT_TRUE(r.lock().ok()); }},
      {"system notification", [](VaultRuntime& r) { r.lock_step(); }},
      {"stop()", [](VaultRuntime& r) { r.stop(); }},
      {"window closed", [](VaultRuntime&) {}, true},
      {"lock step as the window comes forward", [](VaultRuntime& r) { r.lock_step(); }, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.source);
    Harness h;
    auto runtime = h.make_vault();
    // Unlocking starts from a locked vault. This lock comes before the attempt begins, so it is
    // not one of the interruptions under test.
    ASSERT_TRUE(runtime->lock().ok());
    int window_calls = 0;
    const WindowCallback window = [&](std::uint64_t) -> core::Result<std::uint64_t> {
      ++window_calls;
      // The lock step runs before the counter is read below, so the callback returns a value that
      // is already current. The unlock must still end as cancelled.
      if (row.in_window) row.lock(*runtime);
      // Stands for a window that closed: the vault itself is not locked in this row, and the
      // callback's error alone has to end the unlock.
      if (row.window_gone) return core::fail(Kind::OperationCancelled);
      return runtime->lock_counter();
    };
    auto result = during_prompt(h, [&] { return runtime->unlock(window); }, [&] {
      if (!row.in_window) row.lock(*runtime);
    });
    EXPECT_THAT(result, IsVaultError(Kind::OperationCancelled));
    // The condition groups as (window_gone || in_window) ? 1 : 0. The first three rows lock during
    // the prompt and expect 0 calls; the last two act through the callback itself and expect 1.
    EXPECT_EQ(window_calls, row.window_gone || row.in_window ? 1 : 0)
        << "a moved epoch stops before the window request";
    EXPECT_FALSE(runtime->unlocked_flag());
    // The flag has to be cleared on failure too, since an attempt made while another is
    // authenticating is refused with SessionUnavailable.
    EXPECT_FALSE(runtime->authenticating());
    EXPECT_EQ(runtime->status()->state, core::VaultState::Locked);
  }
}

TEST(Unlock, SecondUnlockDuringThePromptIsRefusedWithOnePrompt) {
  Harness h;
  auto runtime = h.make_vault();
  ASSERT_TRUE(runtime->lock().ok());
  // Creation prompts as well, so the count is taken here and the test checks the difference, not a
  // total.
  const std::size_t before = h.authenticator.prompts();
  auto first = during_prompt(h, [&] { return runtime->unlock(nullptr); }, [&] {
    EXPECT_THAT(runtime->unlock(nullptr), IsVaultError(Kind::SessionUnavailable));
    // A vault already exists, yet the answer is SessionUnavailable and not VaultAlreadyExists: a
    // running authentication is noticed first.
    EXPECT_THAT(runtime->create(request(), nullptr), IsVaultError(Kind::SessionUnavailable));
    EXPECT_EQ(runtime->status()->state, core::VaultState::Authenticating);
  });
  // The two refused calls must not disturb the attempt that was already waiting; it completes and
  // unlocks.
  EXPECT_TRUE(first.ok());
  EXPECT_EQ(h.authenticator.prompts(), before + 1);
  EXPECT_EQ(runtime->status()->state, core::VaultState::Unlocked);
}

TEST(Unlock, CancelAndDenyGiveTheKeyStoreErrorsAndALockedVault) {
  // A cancelled prompt comes back as a device operation failure with code -128, while a denied one
  // has an error kind of its own.
  const std::pair<AuthenticationOutcome, VaultError> rows[] = {
      {AuthenticationOutcome::cancelled, VaultError::device_operation_failed(-128)},
      {AuthenticationOutcome::denied, VaultError(Kind::AuthenticationDenied)},
  };
  for (const auto& [outcome, error] : rows) {
    SCOPED_TRACE(error.to_string());
    Harness h;
    auto runtime = h.make_vault();
    ASSERT_TRUE(runtime->lock().ok());
    // Queued only after make_vault and lock, because the prompt of a creation would otherwise
    // consume the outcome.
    h.authenticator.push(outcome);
    int window_calls = 0;
    EXPECT_THAT(runtime->unlock([&](std::uint64_t) -> core::Result<std::uint64_t> {
      ++window_calls;
      // This value is not read from lock_counter(), and the expected error is still the one from
      // the prompt.
      return 0;
    }),
                IsVaultError(error));
    EXPECT_EQ(window_calls, 1) << "the window comes forward before the prompt's failure is answered";
    EXPECT_EQ(runtime->status()->state, core::VaultState::Locked);
    EXPECT_FALSE(runtime->authenticating());
  }
}

TEST(Unlock, DeviceKeyOfAnotherVaultIsAnIdentityMismatch) {
  Harness h;
  auto runtime = h.make_vault();
  ASSERT_TRUE(runtime->lock().ok());
  // Another 32-byte key under the vault's device item.
  const std::string account = device_auth::vault::account(h.header().vault);
  // The old item has to go first so that the new one can take its place under the same service and
  // account. Access stays user_presence, which leaves the key bytes as the only difference the
  // unlock can notice.
  ASSERT_EQ(h.keychain->remove(std::string(device_auth::kDeviceService), account), 0);
  // 32 bytes, each with the value 7: a key of the right length that does not belong to this
  // vault's header.
  const std::vector<std::uint8_t> other(32, 7);
  ASSERT_EQ(h.keychain->add({std::string(device_auth::kDeviceService), account, "", platform::KeychainAccess::user_presence},
                            other),
            0);
  EXPECT_THAT(runtime->unlock(nullptr), IsVaultError(Kind::CaptureIdentityMismatch));
  EXPECT_EQ(runtime->status()->state, core::VaultState::Locked);
}

TEST(Unlock, WithoutAVaultIsNotInitialized) {
  Harness h;
  // make() gives a runtime without creating a vault, so unlock has nothing to open.
  auto runtime = h.make();
  EXPECT_THAT(runtime->unlock(nullptr), IsVaultError(Kind::NotInitialized));
  EXPECT_FALSE(runtime->authenticating());
  // An absolute zero works here because no creation has prompted earlier. The missing vault is
  // found before the user is asked anything.
  EXPECT_EQ(h.authenticator.prompts(), 0u);
}

TEST(Unlock, FocusLostDuringThePromptArmsTheFocusLossLock) {
  Harness h;
  auto runtime = h.make_vault();
  ASSERT_TRUE(runtime->lock().ok());
  // Focus goes away while the vault is still locked and does not return. The unlock has to take
  // that into account, or the focus timer would never start.
  auto unlocked = during_prompt(h, [&] { return runtime->unlock(nullptr); }, [&] { runtime->set_window_active(false); });
  ASSERT_TRUE(unlocked.ok());
  // The default focus limit is 60 s. At 59,999 ms the vault is still unlocked; one more
  // millisecond makes 60,000 and the next tick locks it.
  h.clock.advance(millis(59'999));
  EXPECT_EQ(runtime->status()->state, core::VaultState::Unlocked);
  h.clock.advance(millis(1));
  runtime->auto_lock_tick();
  EXPECT_FALSE(runtime->unlocked_flag()) << "60 s after the unlock in an inactive application";
}

// --- Creation ---

TEST(Create, NewVaultIsUnlockedWithTheDefaults) {
  // The capture choice in the request must come back in the status, whichever way it was set;
  // everything else expected below is the same for both.
  for (const bool capture : {true, false}) {
    SCOPED_TRACE(capture);
    Harness h;
    auto runtime = h.make();
    std::uint64_t window_epoch = 0;
    auto status = runtime->create(request(capture), [&](std::uint64_t epoch) -> core::Result<std::uint64_t> {
      // Keeps the epoch handed to the window, to compare it with the one in the final status. Both
      // must name the same unlock.
      window_epoch = epoch;
      return runtime->lock_counter();
    });
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_EQ(status->state, core::VaultState::Unlocked);
    EXPECT_EQ(status->epoch, window_epoch);
    // The lock step at the start, then the completed unlock at its epoch.
    EXPECT_EQ(counters(*runtime), (Counters{2, 2, 2, 1, true}));
    EXPECT_EQ(status->capturing, capture);
    // The first number is the focus-loss limit in seconds, the one the focus test above waits for.
    EXPECT_EQ(status->auto_lock, (contracts::AutoLockSettings{60, 300}));
    EXPECT_EQ(status->sensitivity, (contracts::SensitivitySettings{true, false}));
    EXPECT_EQ(status->entry_count, 0u);
    EXPECT_EQ(h.keychain->entries().size(), 3u);
    EXPECT_TRUE(staging_left(h).empty());
    // The same runtime refuses a second creation once its vault exists, even though the first one
    // has finished.
    EXPECT_THAT(runtime->create(request(), nullptr), IsVaultError(Kind::VaultAlreadyExists));
  }
}

TEST(Create, RealRecoveryDerivationRestoresTheRecoveryKey) {
  Harness h;
  Services services = h.services();
  // Replaces the harness's derivation with the real one before the runtime is made, so the stored
  // recovery data can be opened by Argon2Recovery below.
  services.derive_recovery_key = recovery::key;
  auto runtime = VaultRuntime::make(h.vault_dir(), services);
  ASSERT_TRUE(runtime->create(request(), nullptr).ok());
  const auto header = h.header();
  const recovery::Argon2Recovery real;
  auto passphrase = core::RecoveryPassphrase::create(SecretBytes(kPassphrase.begin(), kPassphrase.end()));
  ASSERT_TRUE(passphrase.ok());
  // Recovery works from the header and the passphrase alone; no key-store item and no unlocked
  // session takes part.
  auto recovered = real.recover(header.vault, header.recovery, header.protected_recovery, *passphrase);
  ASSERT_TRUE(recovered.ok()) << recovered.error();
  // Deriving the public key from the recovered private key and comparing it with the header proves
  // that the right key came back, without needing a second copy of the private key.
  EXPECT_EQ(crypto::HpkeCrypto().public_key(recovered->view()).value(), header.recovery);
}

TEST(Create, RefusesAMismatchBeforeAnyKeyAndAWeakPassphraseBeforeAnyFile) {
  struct Row {
    const char* name;
    contracts::CreateVaultRequest request;
    Kind error;
  };
  // The first two rows differ from the passphrase only in the confirmation, once with other text
  // and once with a trailing space, which is not trimmed. The last two confirm correctly, so they
  // get as far as the passphrase rules: 11 characters are too weak, and an empty one is invalid, a
  // separate kind. The array is not const because each request is moved out.
  Row rows[] = {
      {"mismatched confirmation", request(kPassphrase, "correct horse battery stapl"),
       Kind::RecoveryConfirmationMismatch},
      {"confirmation of another length", request(kPassphrase, std::string(kPassphrase) + " "),
       Kind::RecoveryConfirmationMismatch},
      {"eleven characters", request("elevenchars", "elevenchars"), Kind::WeakRecoveryPassphrase},
      {"empty", request("", ""), Kind::InvalidRecoveryPassphrase},
  };
  for (Row& row : rows) {
    SCOPED_TRACE(row.name);
    Harness h;
    // Records its draws, so an empty list proves that the refusal came before any key material was
    // requested.
    tarnwick::testing::ScriptedRandom random;
    h.random = &random;
    auto runtime = h.make();
    EXPECT_THAT(runtime->create(std::move(row.request), nullptr), IsVaultError(row.error));
    EXPECT_TRUE(random.draws.empty()) << "no key was generated";
    // Checks the parent directory and not just the vault, since staging directories are made there
    // as well.
    EXPECT_FALSE(std::filesystem::exists(h.vault_dir().parent_path()));
    EXPECT_TRUE(h.keychain->entries().empty());
    EXPECT_FALSE(runtime->authenticating());
  }
}

// After a failed creation: no staging directory, and either no vault and no key-store item, or
// (past activation) the whole vault with its three items, which opens and unlocks normally.
void expect_clean_outcome(Harness& h, bool created) {
  EXPECT_TRUE(staging_left(h).empty());
  const bool on_disk = std::filesystem::exists(h.vault_dir());
  // All or nothing: one or two items would mean a half-finished creation or an incomplete
  // rollback.
  EXPECT_EQ(h.keychain->entries().size(), on_disk ? 3u : 0u);
  // Takes the injected faults away, so the second runtime meets only the state that the failed run
  // left behind.
  h.syscalls = nullptr;
  h.random = nullptr;
  auto again = h.make();
  // Decided by what is on disk and not by the result of create, because a creation can fail after
  // activation and still leave a complete vault.
  if (on_disk) {
    EXPECT_TRUE(again->unlock(nullptr).ok()) << "the activated vault opens next time";
  } else {
    // A creation that reported success must have left a vault directory.
    EXPECT_FALSE(created);
    EXPECT_TRUE(again->create(request(), nullptr).ok()) << "a clean retry succeeds";
  }
}

TEST(Create, FailureAtEveryRandomDrawLeavesNothing) {
  // A first run without faults counts the draws, so the loop below follows the code when the
  // number of draws changes.
  std::size_t draws = 0;
  {
    Harness h;
    tarnwick::testing::ScriptedRandom random;
    h.random = &random;
    ASSERT_TRUE(h.make()->create(request(), nullptr).ok());
    draws = random.draws.size();
  }
  // Guards against a loop that tests little or nothing, for instance if the scripted source were
  // not used.
  ASSERT_GE(draws, 9u);
  for (std::size_t i = 0; i < draws; ++i) {
    SCOPED_TRACE("failing draw " + std::to_string(i));
    Harness h;
    tarnwick::testing::ScriptedRandom random;
    // With i = 0 the first draw already fails; with i = draws - 1 everything but the last one
    // succeeds.
    random.fail_from(i);
    h.random = &random;
    {
      // The inner scope ends this runtime before expect_clean_outcome makes another for the same
      // directory.
      auto runtime = h.make();
      EXPECT_THAT(runtime->create(request(), nullptr), IsVaultError(Kind::RandomUnavailable));
    }
    expect_clean_outcome(h, false);
  }
}

TEST(Create, FailureAtEverySystemCallLeavesNothingBeforeActivation) {
  std::vector<std::string> calls;
  {
    Harness h;
    // Records the names of the calls in order during a successful creation. Their positions are
    // the indexes used to inject failures below.
    adapters_testing::FaultySyscalls recorder;
    h.syscalls = &recorder;
    ASSERT_TRUE(h.make()->create(request(), nullptr).ok());
    calls = recorder.calls();
  }
  // This rename is the activation: it moves the finished staging directory to the vault's place.
  // Failures before it must leave no vault there.
  const auto rename = std::find(calls.begin(), calls.end(), "rename_noreplace");
  ASSERT_NE(rename, calls.end());
  const std::size_t activation = static_cast<std::size_t>(rename - calls.begin());
  for (std::size_t i = 0; i < calls.size(); ++i) {
    // These calls are not made to fail. A failed unlink or rmdir leaves its target in place, which
    // the check for leftover staging directories would count.
    if (calls[i] == "close" || calls[i] == "unlink" || calls[i] == "rmdir") continue;
    SCOPED_TRACE("failing call " + std::to_string(i) + " (" + calls[i] + ")");
    Harness h;
    adapters_testing::FaultySyscalls faulty;
    // Relies on each run making the same calls in the same order as the recorded one up to this
    // index.
    faulty.fail_call(i, EIO);
    h.syscalls = &faulty;
    bool created = false;
    {
      auto runtime = h.make();
      created = runtime->create(request(), nullptr).ok();
    }
    // A failed existence check counts as "absent", so those runs may succeed.
    if (i < activation && !created) {
      EXPECT_FALSE(std::filesystem::exists(h.vault_dir()));
    }
    expect_clean_outcome(h, created);
  }
}

TEST(Create, FailuresOfTheKeyStoreThePromptAndTheWindow) {
  // arrange prepares the faults, window answers the window request, and activated says whether the
  // vault is already in place when the error occurs.
  struct Row {
    const char* name;
    std::function<void(Harness&)> arrange;
    std::function<core::Result<std::uint64_t>(VaultRuntime&)> window;
    VaultError error;
    bool activated;
  };
  // Serves rows in which the window plays no part: it simply confirms with the current lock
  // counter.
  const auto no_window = [](VaultRuntime& r) -> core::Result<std::uint64_t> { return r.lock_counter(); };
  const Row rows[] = {
      {"first key-store add", [](Harness& h) { h.keychain->fail_store(1, -25291); }, no_window,
       VaultError::device_operation_failed(-25291), false},
      {"third key-store add", [](Harness& h) { h.keychain->fail_store(3, -25291); }, no_window,
       VaultError::device_operation_failed(-25291), false},
      {"prompt cancelled", [](Harness& h) { h.authenticator.push(AuthenticationOutcome::cancelled); }, no_window,
       VaultError::device_operation_failed(-128), false},
      {"prompt denied", [](Harness& h) { h.authenticator.push(AuthenticationOutcome::denied); }, no_window,
       VaultError(Kind::AuthenticationDenied), false},
      {"removal of the new items fails too",
       [](Harness& h) {
         // The cancelled prompt starts the rollback, whose first erase then fails. The expected
         // code is therefore -25291 and not the -128 of the prompt.
         h.authenticator.push(AuthenticationOutcome::cancelled);
         h.keychain->fail_erase(1, -25291);
       },
       no_window, VaultError::device_operation_failed(-25291), false},
      {"window gone after activation", [](Harness&) {},
       [](VaultRuntime&) -> core::Result<std::uint64_t> { return core::fail(Kind::OperationCancelled); },
       VaultError(Kind::OperationCancelled), true},
      {"lock while the window comes forward", [](Harness&) {},
       [](VaultRuntime& r) -> core::Result<std::uint64_t> {
         // As in the unlock test, the returned counter already includes the lock step, and the
         // creation must still report a cancellation.
         r.lock_step();
         return r.lock_counter();
       },
       VaultError(Kind::OperationCancelled), true},
      {"recovery derivation fails",
       [](Harness&) {}, no_window, VaultError(Kind::RecoveryDerivationFailed), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Harness h;
    row.arrange(h);
    Services services = h.services();
    // This row has an empty arrange; its fault is put into the services here, before the runtime
    // is made, and is recognised by the expected error.
    if (row.error.is(Kind::RecoveryDerivationFailed)) {
      services.derive_recovery_key = [](const core::RecoveryProfile&, std::span<const std::uint8_t>)
          -> core::Result<SecretBytes> { return core::fail(Kind::RecoveryDerivationFailed); };
    }
    {
      auto runtime = VaultRuntime::make(h.vault_dir(), services);
      auto created = runtime->create(request(), [&](std::uint64_t) { return row.window(*runtime); });
      EXPECT_THAT(created, IsVaultError(row.error));
      EXPECT_FALSE(runtime->authenticating());
      EXPECT_FALSE(runtime->unlocked_flag());
      // For the two activated rows create answers with an error, but the runtime already holds the
      // new vault and can capture into it while it is locked.
      EXPECT_EQ(runtime->capture_available(), row.activated) << "an activated vault is installed, locked";
    }
    EXPECT_EQ(std::filesystem::exists(h.vault_dir()), row.activated);
    // Compared as a std::string, because two char pointers would be compared by address.
    if (row.name == std::string("removal of the new items fails too")) {
      // The rollback error wins; what the store could not remove stays for the user to see.
      EXPECT_TRUE(staging_left(h).empty());
      // The usual check would demand an empty key store when no vault is on disk, which cannot
      // hold after a failed removal.
      continue;
    }
    expect_clean_outcome(h, false);
  }
}

TEST(Create, LockDuringThePromptCancelsBeforeActivation) {
  Harness h;
  auto runtime = h.make();
  // There is no vault yet, so the lock step can only act on the creation in progress.
  auto created =
      during_prompt(h, [&] { return runtime->create(request(), nullptr); }, [&] { runtime->lock_step(); });
  EXPECT_THAT(created, IsVaultError(Kind::OperationCancelled));
  EXPECT_FALSE(std::filesystem::exists(h.vault_dir()));
  expect_clean_outcome(h, false);
}

TEST(Create, LockAfterTheLastCheckCancelsTheFirstUnlock) {
  Harness h;
  // Armed by the window request: the next clock read, the one under the main lock just before
  // the session unlocks, comes with a lock step, as if a lock landed after the last check.
  std::atomic<bool> armed{false};
  // Declared before the clock that captures it and assigned later. While armed is false the clock
  // does not touch it, so reads during construction are harmless.
  std::shared_ptr<VaultRuntime> runtime;
  Services services = h.services();
  services.clock = [&] {
    // exchange clears the flag as it reads it, so the lock step happens once, even if it reads the
    // clock itself.
    if (armed.exchange(false)) runtime->lock_step();
    return h.clock.now();
  };
  runtime = VaultRuntime::make(h.vault_dir(), services);
  auto created = runtime->create(request(), [&](std::uint64_t) -> core::Result<std::uint64_t> {
    armed = true;
    return runtime->lock_counter();
  });
  EXPECT_THAT(created, IsVaultError(Kind::OperationCancelled));
  EXPECT_FALSE(runtime->unlocked_flag());
  // The vault was activated before the lock landed, so it exists and is locked; only its first
  // unlock was cancelled.
  EXPECT_EQ(runtime->status()->state, core::VaultState::Locked);
  // Closes the activated vault before expect_clean_outcome opens it with a second runtime.
  runtime.reset();
  expect_clean_outcome(h, false);
}

// --- Protection settings ---

TEST(SetSensitivity, LockedPromptsNobody) {
  Harness h;
  auto runtime = h.make_vault();
  ASSERT_TRUE(runtime->lock().ok());
  const std::size_t prompts = h.authenticator.prompts();
  // The locked state is checked before the prompt, so the user is not asked to confirm a change
  // that cannot be made.
  EXPECT_THAT(runtime->set_sensitivity(false, true, nullptr), IsVaultError(Kind::Locked));
  EXPECT_EQ(h.authenticator.prompts(), prompts);
  EXPECT_FALSE(runtime->authenticating());
}

TEST(SetSensitivity, FocusLostToThePromptDoesNotLockTheVault) {
  Harness h;
  auto runtime = h.make_vault();
  // Shortens the focus limit to 15 s, which the clock below reaches exactly; the second limit of
  // 300 s stays far away.
  ASSERT_TRUE(runtime->set_auto_lock(15, 300).ok());
  // The system prompt takes the focus while the auto-lock thread goes on ticking.
  auto result = during_prompt(h, [&] { return runtime->set_sensitivity(false, true, nullptr); }, [&] {
    // Inactive at 0 s, a tick, then another tick at 15 s: outside a prompt that would lock the
    // vault. Focus returns before the prompt ends, unlike in the unlock test, where it stays away.
    runtime->set_window_active(false);
    runtime->auto_lock_tick();
    h.clock.advance_seconds(15);
    runtime->auto_lock_tick();
    runtime->set_window_active(true);
  });
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->state, core::VaultState::Unlocked);
}

TEST(SetSensitivity, SavesKeepsTheVaultUnlockedAndClearsTheLastError) {
  Harness h;
  auto runtime = h.make_vault();
  // Plants an older error, so its absence from the status afterwards shows that success cleared
  // it.
  runtime->set_error(localization::message("error.unknown", "earlier"));
  const std::uint64_t epoch = runtime->epoch();
  std::uint64_t window_epoch = 0;
  auto status = runtime->set_sensitivity(false, true, [&](std::uint64_t e) -> core::Result<std::uint64_t> {
    window_epoch = e;
    return runtime->lock_counter();
  });
  ASSERT_TRUE(status.ok()) << status.error();
  // The window is told the epoch from before the change, and the returned status carries the next
  // one: with 5 before, the window sees 5 and the status says 6.
  EXPECT_EQ(window_epoch, epoch);
  EXPECT_EQ(status->state, core::VaultState::Unlocked);
  EXPECT_EQ(status->epoch, epoch + 1);
  EXPECT_EQ(status->sensitivity, (contracts::SensitivitySettings{false, true}));
  EXPECT_FALSE(status->error);

  // Drops the runtime so that the next one has to read the setting from the vault's files. It can
  // do so without an unlock.
  runtime.reset();
  EXPECT_EQ(h.make()->status()->sensitivity, (contracts::SensitivitySettings{false, true})) << "stored";
}

TEST(SetSensitivity, LockOrCancelDuringThePromptChangesNothing) {
  struct Row {
    const char* name;
    std::function<void(Harness&, VaultRuntime&)> meanwhile;
    // The lock ends the session, so the vault stays locked; the cancelled prompt only ends the
    // request and leaves it unlocked.
    VaultError error;
    bool unlocked_after;
  };
  const Row rows[] = {
      {"lock", [](Harness&, VaultRuntime& r) { r.lock_step(); }, VaultError(Kind::OperationCancelled), false},
      {"cancel", [](Harness& h, VaultRuntime&) { h.authenticator.push(AuthenticationOutcome::cancelled); },
       VaultError::device_operation_failed(-128), true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Harness h;
    auto runtime = h.make_vault();
    auto result = during_prompt(h, [&] { return runtime->set_sensitivity(false, true, nullptr); },
                                [&] { row.meanwhile(h, *runtime); });
    EXPECT_THAT(result, IsVaultError(row.error));
    EXPECT_EQ(runtime->unlocked_flag(), row.unlocked_after) << "a failure does not lock by itself";
    runtime.reset();
    // A new runtime still reads the values set at creation, so nothing was stored before the
    // prompt was answered and the session checked.
    EXPECT_EQ(h.make()->status()->sensitivity, (contracts::SensitivitySettings{true, false}));
  }
}

}  // namespace
}  // namespace tarnwick::vault_runtime::test
