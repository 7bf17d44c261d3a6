/*
 * Checks MacosVaultKeyStore against an in-memory keychain whose authentication prompts are
 * answered from a script. A vault owns three items under one account name: the device key, guarded
 * by user presence, and the identity pin and policy key, both read without a prompt. Creation adds
 * them in that order and undoes its own additions if a later one fails; remove_new deletes in the
 * reverse order. Store and tests share the keychain and authenticator, so a test can plant items,
 * inject failures, and then inspect what was stored, called and prompted.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "adapters/device_auth/macos_vault_key_store.h"
#include "adapters/device_auth/vault_items.h"
#include "platform/keychain/memory/memory_keychain.h"
#include "platform/keychain/memory/scripted_authenticator.h"
#include "testing/matchers.h"

namespace tarnwick::device_auth {
namespace {

using core::VaultError;
using platform::KeychainAccess;
using platform::MemoryKeychain;
using testing::IsVaultError;
using Kind = VaultError::Kind;

// All sixteen bytes differ, so a swapped or dropped byte shows up in both the account name and the
// identity pin.
constexpr core::VaultId kVault = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                  0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
// Spelled out rather than computed, so the tests fix the name format: "vault-" and then the id in
// lower-case hex.
constexpr const char* kAccount = "vault-00112233445566778899aabbccddeeff";

// A stand-in for X25519: any fixed map from private to public key serves the store, which
// only compares the result with the given device key.
core::PublicKey fake_public_key(const SecretBytes& key) {
  core::PublicKey out{};
  // Reads 32 bytes of the key without checking its length, so a caller must rule out shorter keys
  // first.
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(key[i] ^ 0xa5);
  return out;
}

SecretBytes filled(std::size_t size, std::uint8_t value) { return SecretBytes(size, value); }

class KeyStoreTest : public ::testing::Test {
 protected:
  // The body runs after all members are initialised, so device_key is already filled although it
  // is declared further down. The device key's public half becomes 0x01 ^ 0xa5 = 0xa4 in each
  // byte, which differs from the recovery key's 0x42 as the store requires.
  KeyStoreTest() {
    keys.device = fake_public_key(device_key);
    keys.recovery.fill(0x42);
  }

  std::vector<std::string> services() const {
    std::vector<std::string> out;
    for (const auto& entry : keychain.entries()) out.push_back(entry.attributes.service);
    return out;
  }
  // Lists attempted removals in call order; the log also holds those the keychain refused, so
  // compare with services() to see what is really gone.
  std::vector<std::string> erased() const {
    std::vector<std::string> out;
    for (const auto& call : keychain.calls()) {
      if (call.call == MemoryKeychain::Call::erase) out.push_back(call.service);
    }
    return out;
  }
  // The expected pin: 16 bytes of vault id, then the 32-byte device and recovery public keys, 80
  // bytes in all with no separators or lengths.
  std::vector<std::uint8_t> identity() const {
    std::vector<std::uint8_t> out(kVault.begin(), kVault.end());
    out.insert(out.end(), keys.device.begin(), keys.device.end());
    out.insert(out.end(), keys.recovery.begin(), keys.recovery.end());
    return out;
  }
  // Writes an item behind the store's back, which lets tests plant data that create would refuse.
  // A failed assertion here returns from this helper only; the calling test runs on.
  void put(std::string_view service, std::span<const std::uint8_t> data,
           KeychainAccess access = KeychainAccess::none) {
    ASSERT_EQ(keychain.add({std::string(service), kAccount, "label", access}, data), 0);
  }

  // Declaration order matters: the keychain is built on the authenticator and the store on the
  // keychain, so each must come after what it refers to.
  platform::ScriptedAuthenticator auth;
  MemoryKeychain keychain{auth};
  MacosVaultKeyStore store{keychain, [](const SecretBytes& key) -> core::Result<core::PublicKey> {
                             // Has to come before fake_public_key, which would read past the end
                             // of a 31-byte key.
                             if (key.size() != 32) return core::fail(Kind::InvalidRecord);
                             return fake_public_key(key);
                           }};
  SecretBytes device_key = filled(32, 0x01);
  SecretBytes policy = filled(32, 0x02);
  core::RecipientKeys keys;
};

TEST_F(KeyStoreTest, CreateStoresTheThreeItemsOfTheVault) {
  ASSERT_TRUE(store.create(kVault, keys, device_key, policy).ok());
  const auto entries = keychain.entries();
  ASSERT_EQ(entries.size(), 3u);
  const struct {
    std::string_view service;
    KeychainAccess access;
    std::vector<std::uint8_t> data;
  } expected[] = {
      {kDeviceService, KeychainAccess::user_presence, {device_key.begin(), device_key.end()}},
      {kIdentityService, KeychainAccess::none, identity()},
      {kPolicyService, KeychainAccess::none, {policy.begin(), policy.end()}},
  };
  // Compares by position, so this also fixes the order device, identity, policy that rollback and
  // removal rely on.
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(expected[i].service);
    EXPECT_EQ(entries[i].attributes,
              (platform::KeychainAttributes{std::string(expected[i].service), kAccount,
                                            "Tarnwick local encrypted vault", expected[i].access}));
    EXPECT_EQ(std::vector<std::uint8_t>(entries[i].data.begin(), entries[i].data.end()), expected[i].data);
  }
  // Storing the device key under user presence asks nothing; the prompt belongs to reading it.
  EXPECT_EQ(auth.prompts(), 0u);
}

TEST_F(KeyStoreTest, MalformedCreateArgumentsReachNoKeyStore) {
  core::RecipientKeys same = keys;
  same.recovery = same.device;
  core::RecipientKeys other_device = keys;
  // Flips one bit of the last byte, so a comparison that stopped early would miss the difference.
  other_device.device[31] ^= 1;
  const struct {
    const char* name;
    core::RecipientKeys keys;
    SecretBytes device;
    SecretBytes policy;
  } cases[] = {
      {"equal public keys", same, device_key, policy},
      {"31-byte device key", keys, filled(31, 1), policy},
      {"33-byte policy key", keys, device_key, filled(33, 2)},
      {"device key of another public key", other_device, device_key, policy},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(store.create(kVault, c.keys, c.device, c.policy), IsVaultError(Kind::InvalidRecord));
  }
  // An empty call log shows the arguments are checked before the first keychain call, leaving
  // nothing to roll back.
  EXPECT_TRUE(keychain.calls().empty());

  // An error from the key derivation itself must come through unchanged, not be turned into
  // InvalidRecord.
  MacosVaultKeyStore failing(keychain, [](const SecretBytes&) -> core::Result<core::PublicKey> {
    return core::fail(Kind::RandomUnavailable);
  });
  EXPECT_THAT(failing.create(kVault, keys, device_key, policy), IsVaultError(Kind::RandomUnavailable));
  EXPECT_TRUE(keychain.calls().empty());
}

// Rollback stops at the first removal that fails, and that status replaces the one from the failed
// add. With add 3 and removal 1 failing, device and identity are stored, the policy add gives -34,
// and erasing identity gives -61: the device item is never tried, both items stay, and -61 is
// reported.
TEST_F(KeyStoreTest, CreateRollsBackNewestFirstAndReportsTheFirstFailingRemoval) {
  constexpr platform::KeychainStatus kAddFailure = -34;
  constexpr platform::KeychainStatus kRemoveFailure = -61;
  const std::string device(kDeviceService), identity(kIdentityService), policy_service(kPolicyService);
  const struct {
    std::size_t failing_add;
    std::size_t failing_removal;  // 0: removals succeed
    platform::KeychainStatus error;
    std::vector<std::string> erased;
    std::vector<std::string> left;
  } cases[] = {
      {1, 0, kAddFailure, {}, {}},
      {2, 0, kAddFailure, {device}, {}},
      {2, 1, kRemoveFailure, {device}, {device}},
      {3, 0, kAddFailure, {identity, device}, {}},
      {3, 1, kRemoveFailure, {identity}, {device, identity}},
      {3, 2, kRemoveFailure, {identity, device}, {device}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "add " << c.failing_add << ", removal " << c.failing_removal);
    // Each case needs its own keychain, since injected failures, logged calls and leftover items
    // would carry over to the next.
    platform::ScriptedAuthenticator fresh_auth;
    MemoryKeychain fresh(fresh_auth);
    MacosVaultKeyStore fresh_store(
        fresh, [](const SecretBytes& key) -> core::Result<core::PublicKey> { return fake_public_key(key); });
    fresh.fail_store(c.failing_add, kAddFailure);
    if (c.failing_removal) fresh.fail_erase(c.failing_removal, kRemoveFailure);

    EXPECT_THAT(fresh_store.create(kVault, keys, device_key, policy),
                IsVaultError(VaultError::device_operation_failed(c.error)));
    // Gathered by hand because the fixture's helpers look at the fixture's keychain, not at this
    // one.
    std::vector<std::string> erased, left;
    for (const auto& call : fresh.calls()) {
      if (call.call == MemoryKeychain::Call::erase) erased.push_back(call.service);
    }
    for (const auto& entry : fresh.entries()) left.push_back(entry.attributes.service);
    EXPECT_EQ(erased, c.erased);
    EXPECT_EQ(left, c.left);
  }
}

// Rollback may only cover items added by the same call. Erasing the device item here would destroy
// the key of a vault that already exists.
TEST_F(KeyStoreTest, CreateOverAnExistingDeviceItemRemovesNothing) {
  const SecretBytes earlier = filled(32, 0x77);
  put(kDeviceService, earlier.view(), KeychainAccess::user_presence);
  EXPECT_THAT(store.create(kVault, keys, device_key, policy), IsVaultError(Kind::KeyAlreadyExists));
  ASSERT_EQ(services(), std::vector<std::string>{std::string(kDeviceService)});
  EXPECT_EQ(keychain.entries()[0].data, earlier);
  EXPECT_TRUE(erased().empty());
}

TEST_F(KeyStoreTest, EveryUnlockPromptsAndMapsTheAnswer) {
  ASSERT_TRUE(store.create(kVault, keys, device_key, policy).ok());
  // The second round shows that an earlier approval is not reused.
  for (int i = 0; i < 2; ++i) {
    auto key = store.unlock_device(kVault);
    ASSERT_TRUE(key.ok());
    EXPECT_EQ(*key, device_key);
  }
  EXPECT_EQ(auth.prompts(), 2u);

  auth.push(platform::AuthenticationOutcome::cancelled);
  // A cancelled prompt keeps its raw status -128, so callers can tell it from a denial, which has
  // a kind of its own.
  EXPECT_THAT(store.unlock_device(kVault), IsVaultError(VaultError::device_operation_failed(-128)));
  auth.push(platform::AuthenticationOutcome::denied);
  EXPECT_THAT(store.unlock_device(kVault), IsVaultError(Kind::AuthenticationDenied));
  EXPECT_EQ(auth.prompts(), 4u);
  // The device key is never readable without the prompt.
  EXPECT_THAT(vault::load(keychain, kDeviceService, kVault), IsVaultError(Kind::KeyUnavailable));
}

TEST_F(KeyStoreTest, StoredKeysOfTheWrongLengthAreRefused) {
  EXPECT_THAT(store.unlock_device(kVault), IsVaultError(Kind::KeyUnavailable));
  EXPECT_THAT(store.policy_key(kVault), IsVaultError(Kind::KeyUnavailable));
  // Lengths on either side of 32 are planted directly. A missing item is KeyUnavailable, while one
  // of the wrong size is InvalidRecord.
  put(kDeviceService, filled(31, 1).view(), KeychainAccess::user_presence);
  put(kPolicyService, filled(33, 2).view());
  EXPECT_THAT(store.unlock_device(kVault), IsVaultError(Kind::InvalidRecord));
  EXPECT_THAT(store.policy_key(kVault), IsVaultError(Kind::InvalidRecord));
}

TEST_F(KeyStoreTest, PolicyKeyIsReadWithoutAPrompt) {
  ASSERT_TRUE(store.create(kVault, keys, device_key, policy).ok());
  auto key = store.policy_key(kVault);
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(*key, policy);
  EXPECT_EQ(auth.prompts(), 0u);
}

TEST_F(KeyStoreTest, VerifyComparesEveryByteOfThePin) {
  EXPECT_THAT(store.verify(kVault, keys), IsVaultError(Kind::KeyUnavailable));
  const auto pin = identity();
  put(kIdentityService, pin);
  EXPECT_TRUE(store.verify(kVault, keys).ok());

  std::vector<std::vector<std::uint8_t>> wrong;
  // One byte short and, next, one zero byte too long: a comparison of only the common prefix would
  // accept both.
  wrong.emplace_back(pin.begin(), pin.end() - 1);
  wrong.push_back(pin);
  wrong.back().push_back(0);
  // Flips one bit in each of the 80 bytes in turn, so no part of the id or of either key can go
  // uncompared.
  for (std::size_t i = 0; i < pin.size(); ++i) {
    wrong.push_back(pin);
    wrong.back()[i] ^= 0x01;
  }
  for (std::size_t i = 0; i < wrong.size(); ++i) {
    SCOPED_TRACE(i);
    // put expects its add to succeed, so the previous pin has to go first.
    ASSERT_EQ(keychain.remove(std::string(kIdentityService), kAccount), 0);
    put(kIdentityService, wrong[i]);
    EXPECT_THAT(store.verify(kVault, keys), IsVaultError(Kind::CaptureIdentityMismatch));
  }
  EXPECT_EQ(auth.prompts(), 0u);
}

// The keychain is empty, so a verify that read first would answer KeyUnavailable instead.
TEST_F(KeyStoreTest, VerifyRefusesEqualKeysBeforeReading) {
  core::RecipientKeys same = keys;
  same.recovery = same.device;
  EXPECT_THAT(store.verify(kVault, same), IsVaultError(Kind::InvalidRecord));
  EXPECT_TRUE(keychain.calls().empty());
}

TEST_F(KeyStoreTest, RemoveNewClearsWhateverExistsPolicyFirst) {
  // Missing items are no error, so cleanup can run when nothing was created.
  EXPECT_TRUE(store.remove_new(kVault).ok());
  ASSERT_TRUE(store.create(kVault, keys, device_key, policy).ok());
  // Drops the calls of the steps above, so erased() lists this removal alone.
  keychain.clear_calls();
  EXPECT_TRUE(store.remove_new(kVault).ok());
  EXPECT_TRUE(keychain.entries().empty());
  EXPECT_EQ(erased(), (std::vector<std::string>{std::string(kPolicyService), std::string(kIdentityService),
                                                std::string(kDeviceService)}));

  ASSERT_TRUE(store.create(kVault, keys, device_key, policy).ok());
  keychain.clear_calls();
  // The policy item goes, the identity removal fails, and the device item is left untouched
  // because removal stops there.
  keychain.fail_erase(2, -61);
  EXPECT_THAT(store.remove_new(kVault), IsVaultError(VaultError::device_operation_failed(-61)));
  EXPECT_EQ(services(),
            (std::vector<std::string>{std::string(kDeviceService), std::string(kIdentityService)}));
}

TEST(KeychainStatusMapping, KnownStatusesHaveTheirOwnKinds) {
  EXPECT_EQ(error_from_status(-25300), VaultError(Kind::KeyUnavailable));
  EXPECT_EQ(error_from_status(-25299), VaultError(Kind::KeyAlreadyExists));
  EXPECT_EQ(error_from_status(-25293), VaultError(Kind::AuthenticationDenied));
  // Any status without a kind of its own is carried along as its number, including a positive one.
  for (const platform::KeychainStatus other : {-128, -50, -25291, -25308, 1}) {
    EXPECT_EQ(error_from_status(other), VaultError::device_operation_failed(other));
  }
  EXPECT_EQ(vault::account(kVault), kAccount);
}

}  // namespace
}  // namespace tarnwick::device_auth
