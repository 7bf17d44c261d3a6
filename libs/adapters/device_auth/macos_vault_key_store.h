// The vault's key store over the platform key store: the VaultKeyStore and the
// CaptureIdentityPin of the application.
//
// It keeps no state beyond its references: every operation works on the items of one vault
// (see vault_items.h), so one store can be shared freely, between threads too when its
// keychain allows that (both of ours do). Only unlock_device prompts; it
// blocks until the user answers and so runs on a worker thread, never the main thread.
#pragma once

#include <functional>

#include "common/secret.h"
#include "core/domain/identifiers.h"
#include "core/domain/recipient_keys.h"
#include "core/domain/vault_error.h"
#include "core/ports/capture_identity_pin.h"
#include "core/ports/vault_crypto.h"
#include "core/ports/vault_key_store.h"
#include "platform/keychain/keychain.h"

namespace tarnwick::device_auth {

class MacosVaultKeyStore {
 public:
  // Derives the public key of a device private key (VaultCrypto::public_key).
  using PublicKeyOf = std::function<core::Result<core::PublicKey>(const SecretBytes&)>;

  MacosVaultKeyStore(platform::Keychain& keychain, PublicKeyOf public_key_of)
      : keychain_(keychain), public_key_of_(std::move(public_key_of)) {}
  template <core::VaultCrypto Crypto>
  MacosVaultKeyStore(platform::Keychain& keychain, Crypto& crypto)
      : MacosVaultKeyStore(keychain, [&crypto](const SecretBytes& key) { return crypto.public_key(key); }) {}

  // Stores the device key (user presence), the identity pin and the policy key: all or
  // none. Differing public keys, 32-byte keys and a device key whose public key is
  // keys.device are required (InvalidRecord before any key-store call). A failed add rolls
  // back what was added, newest first; a failed removal stops the rollback and is what the
  // caller sees, otherwise the add's error is.
  core::Result<void> create(const core::VaultId& vault_id, const core::RecipientKeys& keys,
                            const SecretBytes& device_private_key, const SecretBytes& policy_key);

  // The device private key, behind a new user authentication on every call. A cancelled
  // prompt is DeviceOperationFailed(-128), a refused one AuthenticationDenied; stored data of
  // another length than 32 bytes is wiped and InvalidRecord.
  core::Result<SecretBytes> unlock_device(const core::VaultId& vault_id);

  // The 32-byte policy key, never prompting; another length is wiped and InvalidRecord.
  core::Result<SecretBytes> policy_key(const core::VaultId& vault_id);

  // Removes the policy, identity and device items in that order; absent items count as
  // removed; the first failing removal stops and is returned.
  core::Result<void> remove_new(const core::VaultId& vault_id);

  // Succeeds only when the stored identity pin is exactly vault id ‖ device ‖ recovery
  // (CaptureIdentityMismatch otherwise; KeyUnavailable when there is none). Never prompts.
  core::Result<void> verify(const core::VaultId& vault_id, const core::RecipientKeys& keys);

 private:
  platform::Keychain& keychain_;
  PublicKeyOf public_key_of_;
};

static_assert(core::VaultKeyStore<MacosVaultKeyStore>);
static_assert(core::CaptureIdentityPin<MacosVaultKeyStore>);

}  // namespace tarnwick::device_auth
