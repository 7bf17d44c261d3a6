// The user's recovery passphrase: 1 to 1024 bytes of UTF-8, kept only in wiping memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "common/secret.h"
#include "core/domain/vault_error.h"

namespace tarnwick::core {

class RecoveryPassphrase {
 public:
  static constexpr std::size_t kMaxBytes = 1024;
  static constexpr std::size_t kMinCharactersForCreation = 12;

  // Takes the passphrase bytes. 1 to 1024 bytes of valid UTF-8 are kept; anything else is wiped
  // (contents and spare capacity) and released before InvalidRecoveryPassphrase is returned.
  // Accepts any wiping buffer; one with another memory source is copied into a SecretBytes
  // and then wiped.
  template <typename Backend>
  static Result<RecoveryPassphrase> create(BasicSecretBytes<Backend> bytes) {
    if (!acceptable(bytes.view())) {
      bytes.wipe();
      return fail(VaultError::Kind::InvalidRecoveryPassphrase);
    }
    if constexpr (std::is_same_v<Backend, HeapBackend>) {
      return RecoveryPassphrase(std::move(bytes));
    } else {
      SecretBytes kept(bytes.view());
      bytes.wipe();
      return RecoveryPassphrase(std::move(kept));
    }
  }

  // A passphrase chosen for a new vault needs at least 12 characters, counted as Unicode scalar
  // values: WeakRecoveryPassphrase otherwise.
  Result<void> validate_for_creation() const;

  std::span<const std::uint8_t> bytes() const noexcept { return bytes_.view(); }
  std::string_view view() const noexcept {
    return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
  }

  // Moved, never copied: one owner of the secret at a time.
  RecoveryPassphrase(RecoveryPassphrase&&) noexcept = default;
  RecoveryPassphrase& operator=(RecoveryPassphrase&&) noexcept = default;
  RecoveryPassphrase(const RecoveryPassphrase&) = delete;
  RecoveryPassphrase& operator=(const RecoveryPassphrase&) = delete;

 private:
  explicit RecoveryPassphrase(SecretBytes bytes) : bytes_(std::move(bytes)) {}
  static bool acceptable(std::span<const std::uint8_t> bytes) noexcept;

  SecretBytes bytes_;
};

}  // namespace tarnwick::core
