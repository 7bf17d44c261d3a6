// Wrapping of the recovery private key under the recovery passphrase.
#pragma once

#include <concepts>

#include "common/secret.h"
#include "core/domain/identifiers.h"
#include "core/domain/recovery_passphrase.h"
#include "core/domain/recovery_profile.h"
#include "core/domain/vault_error.h"

namespace tarnwick::core {

//   protect(vault_id, public_key, private_key, passphrase) -> a new profile;
//       RecoveryIdentityMismatch when the private key is not the public key's; the passphrase
//       must pass RecoveryPassphrase::validate_for_creation.
//   recover(vault_id, expected_public_key, profile, passphrase) -> the recovery private key;
//       RecoveryIdentityMismatch for a profile of another vault or key; IntegrityFailed for a
//       wrong passphrase.
template <typename P>
concept RecoveryKeyProvider = requires(P& provider, const VaultId& vault_id, const PublicKey& public_key,
                                       const SecretBytes& private_key, const RecoveryProfile& profile,
                                       const RecoveryPassphrase& passphrase) {
  {
    provider.protect(vault_id, public_key, private_key, passphrase)
    } -> std::same_as<Result<RecoveryProfile>>;
  { provider.recover(vault_id, public_key, profile, passphrase) } -> std::same_as<Result<SecretBytes>>;
};

}  // namespace tarnwick::core
