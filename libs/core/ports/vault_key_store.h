// The per-vault secrets kept by the platform key store.
#pragma once

#include <concepts>

#include "common/secret.h"
#include "core/domain/identifiers.h"
#include "core/domain/recipient_keys.h"
#include "core/domain/vault_error.h"

namespace tarnwick::core {

//   create(vault_id, keys, device_private_key, policy_key) -> stores the device private key,
//       the identity pin and the policy key of the vault: all or none.
//   unlock_device(vault_id) -> the device private key, behind a fresh user authentication
//       every time.
//   policy_key(vault_id) -> the 32-byte policy key, read without any prompt.
//   remove_new(vault_id) -> removes what create stored, to undo a vault creation.
template <typename S>
concept VaultKeyStore = requires(S& store, const VaultId& vault_id, const RecipientKeys& keys,
                                 const SecretBytes& secret) {
  { store.create(vault_id, keys, secret, secret) } -> std::same_as<Result<void>>;
  { store.unlock_device(vault_id) } -> std::same_as<Result<SecretBytes>>;
  { store.policy_key(vault_id) } -> std::same_as<Result<SecretBytes>>;
  { store.remove_new(vault_id) } -> std::same_as<Result<void>>;
};

}  // namespace tarnwick::core
