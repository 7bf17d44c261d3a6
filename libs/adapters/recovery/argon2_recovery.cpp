#include "adapters/recovery/argon2_recovery.h"

#include <argon2.h>
#include <openssl/crypto.h>

#include <cstdlib>
#include <limits>

#include "adapters/crypto/aes_gcm.h"
#include "adapters/crypto/hpke.h"

namespace tarnwick::recovery {
namespace {

using core::fail;
using K = core::VaultError::Kind;

constexpr std::size_t kKeySize = 32;

// Our own allocator pair, so the working memory is wiped before release whatever the
// library's build settings are. The library allocates and releases on the calling thread, but
// gives up without releasing when it cannot start its lane threads: the block still held
// after a derivation is wiped and released by the caller.
struct Blocks {
  std::uint8_t* memory = nullptr;
  std::size_t size = 0;
};
thread_local Blocks held;

void release_blocks(std::uint8_t* memory, std::size_t size) {
  if (memory == nullptr) return;
  if (memory == held.memory) held = {};
  OPENSSL_cleanse(memory, size);
  std::free(memory);
}

int allocate_blocks(std::uint8_t** memory, std::size_t size) {
  *memory = static_cast<std::uint8_t*>(std::malloc(size));
  if (*memory == nullptr) return ARGON2_MEMORY_ALLOCATION_ERROR;
  held = {*memory, size};
  return ARGON2_OK;
}

void release_held_blocks() {
  const Blocks left = held;
  release_blocks(left.memory, left.size);
}

core::Result<core::PublicKey> public_key_of(std::span<const std::uint8_t> private_key) {
  auto public_key = crypto::hpke::public_key(private_key);
  if (!public_key.ok()) return fail(K::InvalidRecord);
  return public_key.value();
}

}  // namespace

core::Result<SecretBytes> key(const core::RecoveryProfile& profile,
                              std::span<const std::uint8_t> passphrase) {
  TARNWICK_TRY(profile.validate());
  if (passphrase.size() > std::numeric_limits<std::uint32_t>::max()) return fail(K::RecoveryDerivationFailed);

  SecretBytes out(kKeySize);
  std::array<std::uint8_t, 16> salt = profile.salt;  // the library takes mutable pointers
  argon2_context ctx{};
  ctx.out = out.data();
  ctx.outlen = kKeySize;
  // The library only reads the password (no clear-password flag is set).
  ctx.pwd = const_cast<std::uint8_t*>(passphrase.data());
  ctx.pwdlen = static_cast<std::uint32_t>(passphrase.size());
  ctx.salt = salt.data();
  ctx.saltlen = static_cast<std::uint32_t>(salt.size());
  ctx.t_cost = core::RecoveryProfile::kIterations;
  ctx.m_cost = core::RecoveryProfile::kMemoryKib;
  ctx.lanes = core::RecoveryProfile::kParallelism;
  ctx.threads = core::RecoveryProfile::kParallelism;
  ctx.version = ARGON2_VERSION_13;
  ctx.allocate_cbk = allocate_blocks;
  ctx.free_cbk = release_blocks;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  const int rc = argon2_ctx(&ctx, Argon2_id);
  release_held_blocks();
  if (rc != ARGON2_OK) return fail(K::RecoveryDerivationFailed);  // `out` wipes itself
  return out;
}

core::Result<core::RecoveryProfile> Argon2Recovery::protect(
    const core::VaultId& vault_id, const core::PublicKey& public_key,
    std::span<const std::uint8_t> private_key, const core::RecoveryPassphrase& passphrase) const {
  TARNWICK_TRY(passphrase.validate_for_creation());
  TARNWICK_ASSIGN_OR_RETURN(const core::PublicKey derived_public, public_key_of(private_key));
  if (derived_public != public_key) return fail(K::RecoveryIdentityMismatch);

  core::RecoveryProfile profile;
  profile.version = 0;
  profile.vault_id = vault_id;
  profile.public_key = public_key;
  profile.memory_kib = core::RecoveryProfile::kMemoryKib;
  profile.iterations = core::RecoveryProfile::kIterations;
  profile.parallelism = core::RecoveryProfile::kParallelism;
  if (!random_->fill(profile.salt) || !random_->fill(profile.nonce)) return fail(K::RandomUnavailable);

  TARNWICK_ASSIGN_OR_RETURN(const SecretBytes wrapping_key, derive_(profile, passphrase.bytes()));
  const auto wrapped =
      crypto::aes_gcm::seal(wrapping_key.view(), profile.nonce, profile.associated_data(), private_key);
  if (!wrapped.ok()) return fail(K::IntegrityFailed);
  if (wrapped->size() != profile.wrapped_key.size()) return fail(K::InvalidRecoveryProfile);
  std::copy(wrapped->begin(), wrapped->end(), profile.wrapped_key.begin());
  return profile;
}

core::Result<SecretBytes> Argon2Recovery::recover(const core::VaultId& vault_id,
                                                  const core::PublicKey& expected_public_key,
                                                  const core::RecoveryProfile& profile,
                                                  const core::RecoveryPassphrase& passphrase) const {
  TARNWICK_TRY(profile.validate());
  // Told apart before the costly derivation: a profile of another vault or key never gets
  // as far as trying the passphrase.
  if (profile.vault_id != vault_id || profile.public_key != expected_public_key) {
    return fail(K::RecoveryIdentityMismatch);
  }
  TARNWICK_ASSIGN_OR_RETURN(const SecretBytes wrapping_key, derive_(profile, passphrase.bytes()));
  auto private_key = crypto::aes_gcm::open(wrapping_key.view(), profile.nonce, profile.associated_data(),
                                           profile.wrapped_key);
  if (!private_key.ok()) return fail(K::IntegrityFailed);
  TARNWICK_ASSIGN_OR_RETURN(const core::PublicKey derived_public, public_key_of(private_key->view()));
  if (derived_public != expected_public_key) return fail(K::RecoveryIdentityMismatch);
  return std::move(private_key).value();
}

}  // namespace tarnwick::recovery
