/*
 * Keeps a vault's device key, identity pin and policy key as three separate key-store items.
 * create() adds them in that order and undoes its own additions on failure; remove_new() takes
 * them away in reverse. The remaining methods each read one item: unlock_device() with a prompt,
 * policy_key() and verify() through vault::load without one.
 */
#include "adapters/device_auth/macos_vault_key_store.h"

#include <openssl/crypto.h>

#include <array>

#include "adapters/device_auth/vault_items.h"

namespace tarnwick::device_auth {

using core::VaultError;

namespace {

// Fills offsets 0-15 with the vault id, 16-47 with the device key and 48-79 with the recovery key.
// create() stores this and verify() compares against it, so a changed order would reject the pins
// of existing vaults.
std::array<std::uint8_t, kIdentityBytes> identity_of(const core::VaultId& vault_id,
                                                     const core::RecipientKeys& keys) {
  std::array<std::uint8_t, kIdentityBytes> out{};
  auto it = std::copy(vault_id.begin(), vault_id.end(), out.begin());
  it = std::copy(keys.device.begin(), keys.device.end(), it);
  std::copy(keys.recovery.begin(), keys.recovery.end(), it);
  return out;
}

}  // namespace

core::Result<void> MacosVaultKeyStore::create(const core::VaultId& vault_id, const core::RecipientKeys& keys,
                                              const SecretBytes& device_private_key,
                                              const SecretBytes& policy_key) {
  if (keys.device == keys.recovery || device_private_key.size() != kKeyBytes ||
      policy_key.size() != kKeyBytes) {
    return core::fail(VaultError::Kind::InvalidRecord);
  }
  // Ties the private key to the public one before anything is stored. Without this, records sealed
  // to keys.device could not be opened with the key kept here. A failed derivation returns its own
  // error.
  TARNWICK_ASSIGN_OR_RETURN(const core::PublicKey derived, public_key_of_(device_private_key));
  if (derived != keys.device) return core::fail(VaultError::Kind::InvalidRecord);

  // A failure here returns without any rollback, because nothing has been added yet. On
  // KeyAlreadyExists the device item belongs to an earlier create(), and removing it would destroy
  // that vault's key.
  TARNWICK_TRY(vault::add(keychain_, kDeviceService, vault_id, device_private_key.view(),
                          platform::KeychainAccess::user_presence));

  const auto identity = identity_of(vault_id, keys);
  // Only the device item is undone. An identity item that caused KeyAlreadyExists was not added by
  // this call and stays.
  if (auto added =
          vault::add(keychain_, kIdentityService, vault_id, identity, platform::KeychainAccess::none);
      !added.ok()) {
    TARNWICK_TRY(vault::remove(keychain_, kDeviceService, vault_id));
    return added;
  }

  // For example, status -25299 here removes the identity item, then the device item, and returns
  // KeyAlreadyExists, leaving the older policy item alone. Should removing the identity item fail,
  // the device item stays as well.
  if (auto added =
          vault::add(keychain_, kPolicyService, vault_id, policy_key.view(), platform::KeychainAccess::none);
      !added.ok()) {
    TARNWICK_TRY(vault::remove(keychain_, kIdentityService, vault_id));
    TARNWICK_TRY(vault::remove(keychain_, kDeviceService, vault_id));
    return added;
  }
  return {};
}

core::Result<SecretBytes> MacosVaultKeyStore::unlock_device(const core::VaultId& vault_id) {
  // vault::load would not do here: it skips interaction, so an item that requires user presence
  // would read as absent.
  auto key = keychain_.copy_data_fresh(std::string(kDeviceService), vault::account(vault_id));
  if (!key.ok()) return core::fail(error_from_status(key.error()));
  if (key->size() != kKeyBytes) {
    key->wipe();
    return core::fail(VaultError::Kind::InvalidRecord);
  }
  return std::move(key).value();
}

core::Result<SecretBytes> MacosVaultKeyStore::policy_key(const core::VaultId& vault_id) {
  TARNWICK_ASSIGN_OR_RETURN(SecretBytes key, vault::load(keychain_, kPolicyService, vault_id));
  if (key.size() != kKeyBytes) {
    key.wipe();
    return core::fail(VaultError::Kind::InvalidRecord);
  }
  return key;
}

// Absent items pass, so a call that stopped halfway can be repeated. The device key goes last and
// is still there if an earlier removal fails.
core::Result<void> MacosVaultKeyStore::remove_new(const core::VaultId& vault_id) {
  TARNWICK_TRY(vault::remove(keychain_, kPolicyService, vault_id));
  TARNWICK_TRY(vault::remove(keychain_, kIdentityService, vault_id));
  return vault::remove(keychain_, kDeviceService, vault_id);
}

core::Result<void> MacosVaultKeyStore::verify(const core::VaultId& vault_id,
                                              const core::RecipientKeys& keys) {
  if (keys.device == keys.recovery) return core::fail(VaultError::Kind::InvalidRecord);
  TARNWICK_ASSIGN_OR_RETURN(SecretBytes stored, vault::load(keychain_, kIdentityService, vault_id));
  const auto expected = identity_of(vault_id, keys);
  // && stops at a wrong length, so the comparison never reads beyond a shorter stored pin.
  const bool same =
      stored.size() == expected.size() && CRYPTO_memcmp(stored.data(), expected.data(), expected.size()) == 0;
  stored.wipe();
  if (!same) return core::fail(VaultError::Kind::CaptureIdentityMismatch);
  return {};
}

}  // namespace tarnwick::device_auth
