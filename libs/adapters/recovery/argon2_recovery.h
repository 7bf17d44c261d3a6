// Wrapping of the recovery private key under a key derived from the recovery passphrase.
//
// The key is Argon2id (version 0x13, 64 MiB, 3 passes, 4 lanes, 32 bytes) over the
// passphrase with the profile's salt; the wrap is AES-256-GCM with the profile's nonce and
// its 107-byte associated data, so any changed byte of the profile makes unwrapping fail. A
// wrong passphrase and a tampered profile look alike (IntegrityFailed); a profile of another
// vault or key is told apart before any derivation (RecoveryIdentityMismatch).
//
// Each derivation takes 64 MiB and a noticeable fraction of a second: run it off the user
// interface thread. Derived keys and the Argon2 working memory are wiped on every path.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "common/random.h"
#include "common/secret.h"
#include "core/domain/identifiers.h"
#include "core/domain/recovery_passphrase.h"
#include "core/domain/recovery_profile.h"
#include "core/domain/vault_error.h"

namespace tarnwick::recovery {

// The 32-byte key of `profile` for `passphrase`. RecoveryProfile::validate's error first (only
// 65536 KiB / 3 passes / 4 lanes are ever used); RecoveryDerivationFailed when the working
// memory cannot be allocated, the passphrase is 2^32 bytes or longer, or Argon2 fails.
core::Result<SecretBytes> key(const core::RecoveryProfile& profile, std::span<const std::uint8_t> passphrase);

class Argon2Recovery {
 public:
  // The passphrase-to-key step; `key` above except in tests that count derivations.
  using KeyDerivation =
      std::function<core::Result<SecretBytes>(const core::RecoveryProfile&, std::span<const std::uint8_t>)>;

  explicit Argon2Recovery(RandomSource& random = system_random(), KeyDerivation derive = key)
      : random_(&random), derive_(std::move(derive)) {}

  // In order: WeakRecoveryPassphrase (fewer than 12 characters); InvalidRecord for a
  // malformed private key; RecoveryIdentityMismatch unless it is the public key's; a fresh
  // salt then nonce (RandomUnavailable); the derivation's errors; IntegrityFailed when the
  // encryption fails.
  core::Result<core::RecoveryProfile> protect(const core::VaultId& vault_id,
                                              const core::PublicKey& public_key,
                                              std::span<const std::uint8_t> private_key,
                                              const core::RecoveryPassphrase& passphrase) const;

  // In order: RecoveryProfile::validate's error; RecoveryIdentityMismatch when the profile's
  // vault id or public key differs from the expected ones (nothing is derived then); the
  // derivation's errors; IntegrityFailed when unwrapping fails (a wrong passphrase or any
  // changed byte); RecoveryIdentityMismatch when the unwrapped key is not the expected key's.
  core::Result<SecretBytes> recover(const core::VaultId& vault_id, const core::PublicKey& expected_public_key,
                                    const core::RecoveryProfile& profile,
                                    const core::RecoveryPassphrase& passphrase) const;

 private:
  RandomSource* random_;
  KeyDerivation derive_;
};

}  // namespace tarnwick::recovery
