/*
 * Runs the native key check against in-memory key stores and makes each of its stages fail in
 * turn. A run draws its random values, writes a receipt named after the probe id, enrols a key and
 * a pin, performs its checks and then cleans up. The receipt comes before the first key-store call
 * and goes after the items, so whatever a failed cleanup leaves behind still has an owner on
 * record. One process-wide flag admits a single check at a time and must be clear after every
 * outcome, exceptions included.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "adapters/device_auth/macos_capture_identity_probe.h"
#include "adapters/device_auth/macos_device_key_probe.h"
#include "adapters/tests/support/temp_dir.h"
#include "diagnostics/native_key_check.h"
#include "diagnostics/native_probe.h"
#include "diagnostics/tests/support/failing_syscalls.h"
#include "platform/keychain/memory/memory_keychain.h"
#include "platform/keychain/memory/scripted_authenticator.h"
#include "testing/scriptable_keychain.h"
#include "testing/scripted_random.h"

namespace tarnwick::security_probe {
namespace {

using adapters_testing::TempDir;
using core::VaultError;
using platform::AuthenticationOutcome;
using platform::MemoryKeychain;
using Kind = VaultError::Kind;
using CheckResult = diagnostics::CheckResult;

// Starts with a program name, as a command line would.
const std::vector<std::string> kConfirmed = {"tarnwick", "--native-key-probe", "--confirm-synthetic-key",
                                             "--confirm-public-identity"};
// The order matters, as a pass is compared with the whole list.
const std::vector<std::string> kTenTexts = {
    "The device-only test key existed in the protected native store.",
    "A non-interactive read could not retrieve its private bytes.",
    "Native device authentication released the matching private key.",
    "The retrieved key decrypted the synthetic encrypted record.",
    "A second non-interactive read remained blocked.",
    "Duplicate private-key enrolment was rejected without updating the original key.",
    "The public identity pin was readable by the non-interactive query control.",
    "A substituted public recipient was rejected by the native pin.",
    "Duplicate pin enrolment did not replace the original identity.",
    "Native-pinned capture committed while the read session remained locked.",
};
// The probe id this fixture's random source hands out, and its account.
const core::VaultId kId = {0xc0, 0xff, 0xee, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0xab};
// "p0-" and the 16 bytes of kId as 32 lower-case hex digits: c0 ff ee, then 00 to 0b, then ab.
constexpr const char* kAccount = "p0-c0ffee000102030405060708090a0bab";

// Each test gets its own folder, random source, system calls and store. The receipt folder is not
// made here, so its absence shows that a run stopped before creating it.
class NativeCheckTest : public ::testing::Test {
 protected:
  // Makes the next run's probe id kId: draws 0 and 1 are the key pairs' entropy, draw 2 the id.
  void script_known_id() {
    // The order is that of the draws in a run. Tests that skip this method still get random
    // values, but cannot predict the receipt's name.
    random.script(std::vector<std::uint8_t>(32, 0x01));
    random.script(std::vector<std::uint8_t>(32, 0x02));
    random.script({kId.begin(), kId.end()});
  }

  CheckResult run(platform::Keychain& store, std::vector<std::string> args = kConfirmed) {
    return run_native_cli(args, env(store));
  }
  // The environment refers to the fixture's own objects, so a test can set up failures beforehand
  // and inspect draws and calls afterwards.
  NativeCheckEnvironment env(platform::Keychain& store) {
    return {.keychain = store, .random = random, .testruns = dir.path() / ".testruns", .files = files};
  }
  std::filesystem::path receipts() const { return dir.path() / ".testruns" / "p0-native"; }
  std::filesystem::path receipt() const { return receipts() / (std::string(kAccount) + ".receipt"); }
  std::vector<std::string> leftovers() const { return adapters_testing::entries(receipts()); }

  TempDir dir;
  testing::ScriptedRandom random;
  diagnostics_testing::FailingSyscalls files;
  platform::ScriptedAuthenticator auth;
  // Uses auth for its prompts, so auth has to be declared first: members are built in order and
  // destroyed in reverse.
  MemoryKeychain keychain{auth};
};

TEST_F(NativeCheckTest, APassLeavesNoReceiptKeyOrPin) {
  const auto result = run(keychain);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(*result, kTenTexts);
  // Of all the reads in a run, only the device authentication may prompt.
  EXPECT_EQ(auth.prompts(), 1u);
  EXPECT_TRUE(keychain.entries().empty());
  EXPECT_TRUE(leftovers().empty());  // the receipt folder itself stays
  EXPECT_FALSE(NATIVE_PROBE_RUNNING.load());
}

TEST_F(NativeCheckTest, WithoutBothConfirmationsNothingIsCreated) {
  // One confirmation is missing in each of the first two; the third spells a flag with "=1", which
  // does not count, and the last has both but asks for another probe.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"tarnwick", "--native-key-probe", "--confirm-synthetic-key"},
           {"tarnwick", "--native-key-probe", "--confirm-public-identity"},
           {"tarnwick", "--native-key-probe", "--confirm-synthetic-key=1", "--confirm-public-identity"},
           {"tarnwick", "--capture-probe", "--confirm-synthetic-key", "--confirm-public-identity"}}) {
    const auto result = run(keychain, args);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Explicit confirmation for the isolated CLI probe is required.");
  }
  // No store call, no folder and no random draw: the refusal comes before any other work.
  EXPECT_TRUE(keychain.calls().empty());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / ".testruns"));
  EXPECT_TRUE(random.draws.empty());
}

TEST_F(NativeCheckTest, ACancelledPromptStillCleansUp) {
  // Scripts the answer to the next prompt; the passing runs above leave it unscripted and are
  // approved.
  auth.push(AuthenticationOutcome::cancelled);
  const auto result = run(keychain);
  ASSERT_FALSE(result.ok());
  // A cancelled prompt ends the run as a device error with code -128, not as a text of its own.
  EXPECT_EQ(result.error(), VaultError::device_operation_failed(-128).to_string());
  EXPECT_TRUE(keychain.entries().empty());
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(NativeCheckTest, ACleanupFailureOverridesAPassAndKeepsTheReceipt) {
  script_known_id();
  // Removals count from 1, while lookups on the scriptable store count from 0.
  keychain.fail_erase(1, -25291);  // the first removal is cleanup's removal of the key
  const auto result = run(keychain);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), std::string("Could not remove test key ") + kAccount + ": " +
                                VaultError::device_operation_failed(-25291).to_string());
  // The receipt holds the bare account name, with no line end.
  EXPECT_EQ(adapters_testing::read_file(receipt()), kAccount);
  // Cleanup stops at the key it could not remove, so the pin stays as well.
  EXPECT_EQ(keychain.entries().size(), 2u);  // key and pin, with the receipt that owns them

  // A later cleanup of that account finishes the job.
  ASSERT_TRUE(native::cleanup(env(keychain), kAccount).ok());
  EXPECT_TRUE(keychain.entries().empty());
  EXPECT_TRUE(leftovers().empty());
}

// A key-store call that throws, at each stage of a run: the exception goes on to the caller
// only after cleanup removed the key, the pin and the receipt, and the flag is clear again. A
// cleanup that then fails answers its own text instead and keeps the receipt with the items.
TEST_F(NativeCheckTest, AStepThatThrowsStillCleansUp) {
  const std::string unavailable = VaultError::device_operation_failed(-25291).to_string();
  struct Case {
    std::size_t throwing_lookup;  // lookups 0 and 1 enrol the key and the pin
    std::optional<std::size_t> failing_from;
    std::string answer;  // empty: the exception goes on
  };
  // The rows follow the order of lookups in a run. At 13 cleanup itself throws, yet the store must
  // end up empty, so the removal has to be tried again. The last row throws at 4 and lets lookups
  // fail from 5, where cleanup starts, so the cleanup error replaces the exception.
  const std::vector<Case> cases = {
      {0, std::nullopt, ""},   // enrolling the key
      {1, std::nullopt, ""},   // enrolling the pin
      {4, std::nullopt, ""},   // the capture writer's pin check
      {11, std::nullopt, ""},  // device authentication
      {13, std::nullopt, ""},  // cleanup's own removal of the key
      {4, 5, std::string("Could not remove test key ") + kAccount + ": " + unavailable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.throwing_lookup);
    // All three draws are used before the first lookup, so each pass needs a new script, even the
    // one that throws at lookup 0.
    script_known_id();
    platform::ScriptedAuthenticator fresh_auth;
    testing::ScriptableKeychain store(fresh_auth);
    store.throw_at_find(c.throwing_lookup);
    if (c.failing_from) store.fail_find_from(*c.failing_from, -25291);
    if (c.answer.empty()) {
      EXPECT_THROW(run(store).ignore(), std::runtime_error);
      EXPECT_EQ(store.size(), 0u);
      EXPECT_TRUE(leftovers().empty());
    } else {
      const auto result = run(store);
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), c.answer);
      EXPECT_EQ(store.size(), 2u);
      EXPECT_EQ(adapters_testing::read_file(receipt()), kAccount);
    }
    // Checked for both outcomes, since a flag left set would refuse every later check in the
    // process.
    EXPECT_FALSE(NATIVE_PROBE_RUNNING.load());
    std::filesystem::remove_all(receipts());
  }

  // The capture probe goes through the same gate, so an exception from its body has to clear the
  // flag as well.
  const std::vector<std::string> capture = {"--capture-probe", "--confirm-private-pasteboard"};
  EXPECT_THROW(run_confirmed_cli(capture, []() -> CheckResult { throw std::runtime_error("x"); }).ignore(),
               std::runtime_error);
  EXPECT_FALSE(NATIVE_PROBE_RUNNING.load());
}

TEST_F(NativeCheckTest, ASecondCheckIsRefusedWhileOneRuns) {
  // Keeps the first check waiting inside its prompt, so the calls below are certain to arrive
  // while it runs.
  auth.hold();
  CheckResult first = err(std::string("not run"));
  std::thread running([&] { first = run(keychain); });
  ASSERT_TRUE(auth.wait_for_prompts(1, std::chrono::seconds(30)));

  EXPECT_TRUE(NATIVE_PROBE_RUNNING.load(std::memory_order_acquire));
  // Uses the same store on purpose: if the refusal came too late, this run would disturb the first
  // one's items.
  const auto second = run(keychain);
  const std::vector<std::string> capture = {"--capture-probe", "--confirm-private-pasteboard"};
  bool ran = false;
  // The flag is shared between kinds of probe, so a capture check is refused too, and its body
  // must not be entered.
  const auto third = run_confirmed_cli(capture, [&] {
    ran = true;
    return CheckResult(std::vector<std::string>{});
  });
  // Has to come before the join, because the running check cannot finish until its prompt is
  // answered.
  auth.release();
  // The other thread writes first, so it may be read only after this.
  running.join();

  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "A native check is already running.");
  ASSERT_FALSE(third.ok());
  EXPECT_EQ(third.error(), "A native check is already running.");
  EXPECT_FALSE(ran);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(*first, kTenTexts);  // undisturbed
  EXPECT_FALSE(NATIVE_PROBE_RUNNING.load());
}

TEST_F(NativeCheckTest, ReceiptFailuresStopBeforeTheKeyStore) {
  struct Case {
    const char* call;
    const char* expected;
  };
  // The rows follow the order in which the receipt is made: create, write, flush.
  for (const Case& c : {Case{"open", "Could not create a unique probe receipt."},
                        Case{"write", "Could not save the probe receipt."},
                        Case{"fsync", "Could not flush the probe receipt."}}) {
    SCOPED_TRACE(c.call);
    // A failure set in one pass must not reach the next: with open still failing, the write row
    // would get the text for open.
    files.fail(c.call, EIO, ".receipt");
    const auto result = run(keychain);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.expected);
    // Nothing may be enrolled before the receipt is safely on disk, or a crash could leave items
    // with no record of them.
    EXPECT_TRUE(keychain.calls().empty());
    std::filesystem::remove_all(receipts());
  }
}

TEST_F(NativeCheckTest, AnExistingReceiptOrAnUnusableFolderIsRefused) {
  // The id has to be known here so that the foreign receipt can be put exactly where this run will
  // want its own.
  script_known_id();
  std::filesystem::create_directories(receipts());
  adapters_testing::write_file(receipt(), "someone else's");
  auto result = run(keychain);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Could not create a unique probe receipt.");
  // The file must be created exclusively: opening it with truncation would destroy a record that
  // belongs to another run.
  EXPECT_EQ(adapters_testing::read_file(receipt()), "someone else's");

  adapters_testing::write_file(dir.path() / "plain-file", "");
  NativeCheckEnvironment blocked = env(keychain);
  // A path below a plain file cannot be created by any user, so this works without relying on
  // permissions.
  blocked.testruns = dir.path() / "plain-file" / ".testruns";
  result = run_native_cli(kConfirmed, blocked);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Could not create the project-local probe directory.");
  EXPECT_TRUE(keychain.calls().empty());
}

TEST_F(NativeCheckTest, NoProbeIdMeansNothingIsCreated) {
  // Draws 0 and 1, the key pairs' entropy, still succeed; draw 2, the id, is the first to fail.
  random.fail_from(2);
  const auto result = run(keychain);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Could not generate a synthetic probe ID.");
  // The receipt is named after the id, so without one there is nothing to create.
  EXPECT_FALSE(std::filesystem::exists(receipts()));
  EXPECT_TRUE(keychain.calls().empty());
}

TEST_F(NativeCheckTest, AFailedEnrolmentUndoesWhatItCan) {
  const std::string store_failure = VaultError::device_operation_failed(-25291).to_string();
  const std::string erase_failure = VaultError::device_operation_failed(-25308).to_string();
  struct Case {
    const char* name;
    std::size_t failing_store;  // 1: the key, 2: the pin
    bool erase_fails;
    bool unlink_fails;
    std::string expected;
    std::size_t items_left;
    bool receipt_left;
  };
  // The undo runs backwards. When the pin is refused, the key already stored is erased and then
  // the receipt goes. If that erase fails, one item and its receipt stay, and the error names both
  // failures. If only the unlink fails, the store is empty but the receipt remains, and that text
  // replaces the store's.
  const std::vector<Case> cases = {
      {"key refused", 1, false, false, store_failure, 0, false},
      {"key refused, receipt stuck", 1, false, true, "Could not remove the unused probe receipt.", 0, true},
      {"pin refused", 2, false, false, store_failure, 0, false},
      {"pin refused, receipt stuck", 2, false, true, "Could not remove the unused probe receipt.", 0, true},
      {"pin refused, key stuck", 2, true, false,
       "Identity enrolment failed: " + store_failure + "; key cleanup failed: " + erase_failure, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::ScriptedAuthenticator fresh_auth;
    MemoryKeychain store(fresh_auth);
    store.fail_store(c.failing_store, -25291);
    if (c.erase_fails) store.fail_erase(1, -25308);
    diagnostics_testing::FailingSyscalls fresh_files;
    if (c.unlink_fails) fresh_files.fail("unlink", EIO, ".receipt");
    // A folder for each case, so a receipt left by one is not counted in the next.
    NativeCheckEnvironment e{.keychain = store, .random = random, .testruns = dir.path() / c.name, .files = fresh_files};

    const auto result = run_native_cli(kConfirmed, e);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.expected);
    EXPECT_EQ(store.entries().size(), c.items_left);
    EXPECT_EQ(adapters_testing::entries(dir.path() / c.name / "p0-native").size(), c.receipt_left ? 1u : 0u);
    // Enrolling and undoing must work without the user.
    EXPECT_EQ(fresh_auth.prompts(), 0u);
  }
}

TEST_F(NativeCheckTest, AStoreThatForgetsUserPresenceIsCaught) {
  testing::ScriptableKeychain forgetful(auth);
  // The store accepts the key but drops its protection, so the first non-interactive read succeeds
  // where it should be blocked.
  forgetful.forget_user_presence = true;
  const auto result = run(forgetful);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "The private key was available without device authentication.");
  EXPECT_EQ(forgetful.size(), 0u);  // cleanup ran all the same
  EXPECT_TRUE(leftovers().empty());
}

// Each key-store lookup of a run, failed on its own: the step it belongs to answers its own
// text, and cleanup still removes everything; a failed removal keeps the receipt instead.
TEST_F(NativeCheckTest, EachStepsLookupFailsWithThatStepsText) {
  const std::string unavailable = VaultError::device_operation_failed(-25291).to_string();
  struct Case {
    std::size_t lookup;  // from 0; lookups 0 and 1 enrol the key and the pin
    std::string expected;
    bool cleaned;
  };
  // At 2, 5 and 6 the step expects one particular refusal, so a store error there counts as "not
  // rejected" and the store's text is not shown. At 10 and 12 the read should be blocked, so any
  // other error is wrapped in the step's text. The rows marked unavailable pass the store's error
  // on unchanged.
  const std::vector<Case> cases = {
      {2, "Duplicate private-key enrolment was not rejected.", true},
      {3, unavailable, true},  // the pin read without interaction
      {4, unavailable, true},  // the capture writer's pin check
      {5, "The substituted capture identity was accepted.", true},
      {6, "Duplicate identity-pin enrolment was not rejected.", true},
      {7, unavailable, true},  // the pin read again
      {8, unavailable, true},  // the inventory
      {9, unavailable, true},  // the key's presence
      {10, "The non-interactive control failed unexpectedly: " + unavailable, true},
      {11, unavailable, true},  // device authentication
      {12, "The second non-interactive control failed unexpectedly: " + unavailable, true},
      {13, std::string("Could not remove test key ") + kAccount + ": " + unavailable, false},
      {15, std::string("Could not remove test identity pin ") + kAccount + ": " + unavailable, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lookup);
    script_known_id();
    platform::ScriptedAuthenticator fresh_auth;
    testing::ScriptableKeychain store(fresh_auth);
    // Only this one lookup fails, so cleanup finds a working store again unless the lookup is its
    // own.
    store.fail_find_at(c.lookup, -25291);
    const auto result = run(store);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.expected);
    // Items and receipt share one expectation: either both are gone, or what is left still has its
    // receipt.
    EXPECT_EQ(store.size() == 0, c.cleaned);
    EXPECT_EQ(leftovers().empty(), c.cleaned);
    EXPECT_FALSE(NATIVE_PROBE_RUNNING.load());
    // Every pass uses the same id, so the receipt kept at lookup 13 would make the pass for 15
    // fail on creating its own.
    std::filesystem::remove_all(receipts());
  }
}

TEST_F(NativeCheckTest, CleanupNeedsAValidAccountAndItsReceipt) {
  // An upper-case prefix, upper-case digits, 31 digits and 33 digits: the account has a single
  // accepted spelling.
  for (const char* bad : {"P0-c0ffee000102030405060708090a0bab", "p0-C0FFEE000102030405060708090A0BAB",
                          "p0-c0ffee000102030405060708090a0ba", "p0-c0ffee000102030405060708090a0bab0"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(native::receipt(dir.path(), bad).error(), "Invalid synthetic key account.");
    // No receipt exists for these names, so this text also shows that the account is checked
    // before the receipt is looked for.
    EXPECT_EQ(native::cleanup(env(keychain), bad).error(), "Invalid synthetic key account.");
  }
  // Only builds the path; nothing has been created there.
  EXPECT_EQ(native::receipt(dir.path(), kAccount).value(), dir.path() / "p0-native" / (std::string(kAccount) + ".receipt"));

  // Items without a receipt are not the check's: they stay.
  device_auth::MacosDeviceKeyProbe keys(keychain);
  ASSERT_TRUE(keys.enroll(kAccount, SecretBytes(32, 7)).ok());
  const auto missing = native::cleanup(env(keychain), kAccount);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "The owned probe receipt is missing.");
  EXPECT_EQ(keychain.entries().size(), 1u);

  // With the receipt, items already gone count as removed.
  ASSERT_TRUE(keys.remove(kAccount).ok());
  // Recreates what an interrupted run leaves when its items are gone but its receipt is not, so
  // that cleanup can be repeated.
  std::filesystem::create_directories(receipts());
  adapters_testing::write_file(receipt(), kAccount);
  EXPECT_TRUE(native::cleanup(env(keychain), kAccount).ok());
  EXPECT_FALSE(std::filesystem::exists(receipt()));

  // A receipt that cannot be removed after the items went.
  adapters_testing::write_file(receipt(), kAccount);
  // The items are already gone, so the unlink is the only step left that can fail, and the text
  // says so.
  files.fail("unlink", EIO, ".receipt");
  EXPECT_EQ(native::cleanup(env(keychain), kAccount).error(),
            "The test key was removed, but its receipt could not be removed.");
}

// The expectation has no condition on the build type, so this entry point must refuse in whichever
// build runs the tests.
TEST(NativeCheckInApp, NeverRuns) {
  EXPECT_EQ(run_native().error(), "Native P0 probes are only available in debug builds.");
}

}  // namespace
}  // namespace tarnwick::security_probe
