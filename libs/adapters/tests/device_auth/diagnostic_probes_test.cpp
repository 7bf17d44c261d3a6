/*
 * Tests two diagnostic probes that keep items in a keychain: one stores a synthetic 32-byte device
 * key that needs user presence to read, the other a readable pin of a vault's public identity.
 * Both run against an in-memory keychain whose prompts and failures are scripted, so the tests can
 * count prompts, inspect the stored items and see whether the store was called at all. Items are
 * found by service and account, with the account built from a prefix and the vault id in hex. The
 * common life cycle is enrol once, read or verify, then remove and confirm that the item is gone.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adapters/device_auth/macos_capture_identity_probe.h"
#include "adapters/device_auth/macos_device_key_probe.h"
#include "adapters/device_auth/probe_items.h"
#include "platform/keychain/memory/memory_keychain.h"
#include "platform/keychain/memory/scripted_authenticator.h"
#include "testing/matchers.h"
#include "testing/scriptable_keychain.h"

namespace tarnwick::device_auth {
namespace {

using core::VaultError;
using platform::AuthenticationOutcome;
using platform::KeychainAccess;
using platform::MemoryKeychain;
using testing::IsVaultError;
using Kind = VaultError::Kind;

// The prefix followed by the 16 bytes of kProbeId in lower-case hex, 32 digits. The two constants
// have to change together, since the tests use the one to find what was stored under the other.
constexpr const char* kAccount = "p0-00112233445566778899aabbccddeeff";
constexpr core::VaultId kProbeId = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                    0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};

// Fills each key with a single repeated byte. Passing the same value twice gives two equal keys,
// which the pin probe refuses.
core::RecipientKeys keys_of(std::uint8_t device, std::uint8_t recovery) {
  core::RecipientKeys keys;
  keys.device.fill(device);
  keys.recovery.fill(recovery);
  return keys;
}

// Both probes share one keychain, so a test can show that they do not see each other's items.
class ProbeTest : public ::testing::Test {
 protected:
  // Must stay ahead of the keychain, which is constructed from it; members are initialised in the
  // order of declaration.
  platform::ScriptedAuthenticator auth;
  MemoryKeychain keychain{auth};
  MacosDeviceKeyProbe keys{keychain};
  MacosCaptureIdentityProbe pins{keychain};
};

TEST(ProbeAccount, OnlyLowerCaseHexAfterThePrefixIsAProbeAccount) {
  EXPECT_EQ(macos::pin_account(kProbeId), kAccount);
  EXPECT_TRUE(macos::is_probe_account(kAccount));
  // The near misses depart from the valid form in the prefix, in letter case, in length with 31 or
  // 33 digits, in the separator, or with a digit beyond f. The empty string is refused too.
  for (const std::string bad : {"P0-00112233445566778899aabbccddeeff", "p0-00112233445566778899AABBCCDDEEFF",
                                "p0-0011223344556677889aabbccddeeff", "p0-00112233445566778899aabbccddeeff0",
                                "p0_00112233445566778899aabbccddeeff", "p0-00112233445566778899aabbccddeefg",
                                "vault-00112233445566778899aabbccddee", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(macos::is_probe_account(bad));
  }
}

// Runs the five operations on malformed accounts. The error alone would not show where the refusal
// happened, so the keychain's call log is checked at the end.
TEST_F(ProbeTest, AMalformedAccountIsRefusedBeforeTheKeyStore) {
  // A key of valid length, which leaves the account as the sole reason for enroll to refuse.
  const SecretBytes key(32, 0x07);
  for (const std::string bad : {"P0-00112233445566778899aabbccddeeff", "p0-00112233445566778899aabbccddeeFF",
                                "p0-00112233445566778899aabbccddeef", "p0-00112233445566778899aabbccddeeff0"}) {
    SCOPED_TRACE(bad);
    EXPECT_THAT(keys.is_present(bad), IsVaultError(Kind::InvalidRecord));
    EXPECT_THAT(keys.read_without_interaction(bad), IsVaultError(Kind::InvalidRecord));
    EXPECT_THAT(keys.enroll(bad, key), IsVaultError(Kind::InvalidRecord));
    EXPECT_THAT(keys.remove(bad), IsVaultError(Kind::InvalidRecord));
    EXPECT_THAT(keys.unlock(bad), IsVaultError(Kind::InvalidRecord));
  }
  // Now the account is good and the key is one byte short or one too long.
  EXPECT_THAT(keys.enroll(kAccount, SecretBytes(31, 0x07)), IsVaultError(Kind::InvalidRecord));
  EXPECT_THAT(keys.enroll(kAccount, SecretBytes(33, 0x07)), IsVaultError(Kind::InvalidRecord));
  EXPECT_TRUE(keychain.calls().empty());
  EXPECT_EQ(auth.prompts(), 0u);
}

TEST_F(ProbeTest, AnEnrolledKeyIsPresentButReadableOnlyWithAuthentication) {
  ASSERT_TRUE(keys.enroll(kAccount, SecretBytes(32, 0x07)).ok());
  const auto entries = keychain.entries();
  ASSERT_EQ(entries.size(), 1u);
  // Comparing the attributes as a whole also pins the service name, the label and the access rule.
  // A change to the service name would leave items stored earlier out of reach.
  EXPECT_EQ(entries[0].attributes, (platform::KeychainAttributes{"app.tarnwick.desktop.p0-key-probe", kAccount,
                                                                 "Tarnwick P0 synthetic device-key probe",
                                                                 KeychainAccess::user_presence}));

  EXPECT_THAT(keys.is_present(kAccount), ::testing::Optional(true));
  // The item exists but would need a prompt, so the read fails with KeyUnavailable. An absent item
  // gives the same kind when unlocked, so is_present is the call that tells the two apart.
  EXPECT_THAT(keys.read_without_interaction(kAccount), IsVaultError(Kind::KeyUnavailable));
  EXPECT_EQ(auth.prompts(), 0u);

  // Answers are queued ahead, one for each of the two reads below.
  auth.push(AuthenticationOutcome::allowed);
  auth.push(AuthenticationOutcome::allowed);
  for (int read = 0; read < 2; ++read) {
    auto key = keys.unlock(kAccount);
    ASSERT_TRUE(key.ok());
    EXPECT_EQ(*key, SecretBytes(32, 0x07));
  }
  EXPECT_EQ(auth.prompts(), 2u);  // nothing is reused between reads
}

TEST_F(ProbeTest, ASecondEnrolmentIsRefusedAndKeepsTheFirstKey) {
  ASSERT_TRUE(keys.enroll(kAccount, SecretBytes(32, 0x07)).ok());
  // The kind alone would not prove that the item was left untouched, so the stored key is read
  // back and still has to be 0x07, not 0x08.
  EXPECT_THAT(keys.enroll(kAccount, SecretBytes(32, 0x08)), IsVaultError(Kind::KeyAlreadyExists));
  // Nothing was queued for this prompt; the scripted authenticator lets it through.
  auto key = keys.unlock(kAccount);
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(*key, SecretBytes(32, 0x07));
}

// A denial has a kind of its own. Cancelled and unavailable both become a failed device operation,
// told apart by the status number carried in the error.
TEST_F(ProbeTest, UnlockMapsTheUsersAnswer) {
  ASSERT_TRUE(keys.enroll(kAccount, SecretBytes(32, 0x07)).ok());
  auth.push(AuthenticationOutcome::cancelled);
  EXPECT_THAT(keys.unlock(kAccount), IsVaultError(VaultError::device_operation_failed(-128)));
  auth.push(AuthenticationOutcome::denied);
  EXPECT_THAT(keys.unlock(kAccount), IsVaultError(Kind::AuthenticationDenied));
  auth.push(AuthenticationOutcome::unavailable);
  EXPECT_THAT(keys.unlock(kAccount), IsVaultError(VaultError::device_operation_failed(-25291)));
  // A well-formed account with nothing stored under it, so the error is about the missing item and
  // not the user's answer.
  EXPECT_THAT(keys.unlock("p0-ffffffffffffffffffffffffffffffff"), IsVaultError(Kind::KeyUnavailable));
}

TEST_F(ProbeTest, RemoveDeletesTheItemOrReportsItAbsent) {
  // Removing what is not there is an error, so a caller can tell it from a real deletion.
  EXPECT_THAT(keys.remove(kAccount), IsVaultError(Kind::KeyUnavailable));
  ASSERT_TRUE(keys.enroll(kAccount, SecretBytes(32, 0x07)).ok());
  EXPECT_TRUE(keys.remove(kAccount).ok());
  EXPECT_THAT(keys.is_present(kAccount), ::testing::Optional(false));

  // Enrolling again works after a removal, although a second enrolment over an existing item is
  // refused.
  ASSERT_TRUE(keys.enroll(kAccount, SecretBytes(32, 0x07)).ok());
  // The keychain's status is passed on to the caller, and the item is still there afterwards, so a
  // failed removal is not reported as done.
  keychain.fail_erase(1, -25291);
  EXPECT_THAT(keys.remove(kAccount), IsVaultError(VaultError::device_operation_failed(-25291)));
  EXPECT_THAT(keys.is_present(kAccount), ::testing::Optional(true));
}

// Built without the shared fixture because it needs a keychain that can be told to keep erased
// items.
TEST(ProbeRemoval, AnItemStillFoundAfterDeletionIsIncomplete) {
  platform::ScriptedAuthenticator auth;
  testing::ScriptableKeychain keychain(auth);
  // Erased items stay findable. The probes therefore have to look again after deleting; trusting
  // the erase call alone would report success here.
  keychain.keep_erased = true;
  MacosDeviceKeyProbe keys(keychain);
  MacosCaptureIdentityProbe pins(keychain);
  ASSERT_TRUE(keys.enroll(kAccount, SecretBytes(32, 0x07)).ok());
  ASSERT_TRUE(pins.enroll(kProbeId, keys_of(1, 2)).ok());
  EXPECT_THAT(keys.remove(kAccount), IsVaultError(Kind::KeyRemovalIncomplete));
  EXPECT_THAT(pins.remove(kProbeId), IsVaultError(Kind::KeyRemovalIncomplete));
}

TEST_F(ProbeTest, InventoriesSeeAnyAccountOfTheirOwnServiceOnly) {
  EXPECT_THAT(keys.has_test_key(), ::testing::Optional(false));
  EXPECT_THAT(pins.has_test_pin(), ::testing::Optional(false));
  // A real vault's items are not probe items.
  ASSERT_EQ(keychain.add({"app.tarnwick.desktop.vault.device", kAccount, "x", KeychainAccess::user_presence},
                         SecretBytes(32, 1).view()),
            0);
  // The item just added uses the same account under another service and is not counted, so the
  // service is what separates real items from probe items.
  EXPECT_THAT(keys.has_test_key(), ::testing::Optional(false));

  // An account other than kAccount: the inventory has to find leftovers whose ids the caller does
  // not know.
  ASSERT_TRUE(keys.enroll("p0-ffffffffffffffffffffffffffffffff", SecretBytes(32, 0x07)).ok());
  EXPECT_THAT(keys.has_test_key(), ::testing::Optional(true));
  EXPECT_THAT(pins.has_test_pin(), ::testing::Optional(false));
  ASSERT_TRUE(pins.enroll(kProbeId, keys_of(1, 2)).ok());
  EXPECT_THAT(pins.has_test_pin(), ::testing::Optional(true));

  // The failure stays in force for the three lookups below. Each must pass the error on, since
  // answering false would claim that nothing is stored when the store could not be read.
  keychain.fail_find(-25291);
  EXPECT_THAT(keys.has_test_key(), IsVaultError(VaultError::device_operation_failed(-25291)));
  EXPECT_THAT(pins.has_test_pin(), IsVaultError(VaultError::device_operation_failed(-25291)));
  EXPECT_THAT(keys.is_present(kAccount), IsVaultError(VaultError::device_operation_failed(-25291)));
}

TEST_F(ProbeTest, APinHoldsTheIdentityAndRefusesAnyOther) {
  const auto real = keys_of(1, 2);
  ASSERT_TRUE(pins.enroll(kProbeId, real).ok());
  const auto entries = keychain.entries();
  ASSERT_EQ(entries.size(), 1u);
  // Access is none, unlike the device key: the pin holds public data and can be verified without a
  // prompt.
  EXPECT_EQ(entries[0].attributes, (platform::KeychainAttributes{"app.tarnwick.desktop.p0-identity-probe", kAccount,
                                                                 "Tarnwick P0 public identity pin",
                                                                 KeychainAccess::none}));
  // The stored bytes are the vault id, the device key and the recovery key in that order, 16 + 32
  // + 32 = 80 bytes with no separators. Putting the id inside the data as well ties the pin to its
  // vault.
  std::vector<std::uint8_t> expected(kProbeId.begin(), kProbeId.end());
  expected.insert(expected.end(), real.device.begin(), real.device.end());
  expected.insert(expected.end(), real.recovery.begin(), real.recovery.end());
  EXPECT_EQ(std::vector<std::uint8_t>(entries[0].data.begin(), entries[0].data.end()), expected);

  EXPECT_TRUE(pins.verify(kProbeId, real).ok());
  auto substituted = real;
  // A single bit is enough: the first recovery byte goes from 0x02 to 0x03, and verify reports a
  // mismatch.
  substituted.recovery[0] ^= 0x01;
  EXPECT_THAT(pins.verify(kProbeId, substituted), IsVaultError(Kind::CaptureIdentityMismatch));
  auto other_vault = kProbeId;
  // Another id means another account, so the pin is not found at all. That is KeyUnavailable,
  // distinct from a pin that exists and disagrees.
  other_vault[15] ^= 0x01;
  EXPECT_THAT(pins.verify(other_vault, real), IsVaultError(Kind::KeyUnavailable));

  // A second pin for the same id is refused and the first identity stays.
  EXPECT_THAT(pins.enroll(kProbeId, substituted), IsVaultError(Kind::KeyAlreadyExists));
  EXPECT_TRUE(pins.verify(kProbeId, real).ok());

  // The steps above have filled the call log, so it is emptied first. The final check then shows
  // that two equal keys are refused before the keychain is touched.
  keychain.clear_calls();
  EXPECT_THAT(pins.verify(kProbeId, keys_of(3, 3)), IsVaultError(Kind::InvalidRecord));
  EXPECT_THAT(pins.enroll(kProbeId, keys_of(3, 3)), IsVaultError(Kind::InvalidRecord));
  EXPECT_TRUE(keychain.calls().empty());

  EXPECT_TRUE(pins.remove(kProbeId).ok());
  // After removal both operations see an absent item; a removed pin does not turn into a mismatch.
  EXPECT_THAT(pins.verify(kProbeId, real), IsVaultError(Kind::KeyUnavailable));
  EXPECT_THAT(pins.remove(kProbeId), IsVaultError(Kind::KeyUnavailable));
}

}  // namespace
}  // namespace tarnwick::device_auth
