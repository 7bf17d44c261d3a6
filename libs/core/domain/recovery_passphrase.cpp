/*
 * Splits the passphrase rules: size and encoding whenever one is created, the character minimum
 * only on request.
 */
#include "core/domain/recovery_passphrase.h"

#include "common/utf8.h"

namespace tarnwick::core {

bool RecoveryPassphrase::acceptable(std::span<const std::uint8_t> bytes) noexcept {
  return !bytes.empty() && bytes.size() <= kMaxBytes && utf8::is_valid(bytes);
}

Result<void> RecoveryPassphrase::validate_for_creation() const {
  const auto count = utf8::scalar_count(bytes_.view());
  if (!count) return fail(VaultError::Kind::InvalidRecoveryPassphrase);
  // Scalars count, not bytes: six two-byte letters fill 12 bytes yet fail.
  if (*count < kMinCharactersForCreation) return fail(VaultError::Kind::WeakRecoveryPassphrase);
  return {};
}

}  // namespace tarnwick::core
