// The fixed 155-byte record needed to unwrap the recovery private key with the passphrase.
//
// Layout (big-endian, no gaps): "TarnwickRecovery" 00 | version u16 | vault_id (16) |
// public_key (32) | memory_kib u32 | iterations u32 | parallelism u32 | salt (16) | nonce (12) |
// wrapped_key (48). The first 107 bytes (all but the wrapped key) are the associated data of
// the key wrapping, so any change to them makes unwrapping fail.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/domain/identifiers.h"
#include "core/domain/vault_error.h"

namespace tarnwick::core {

struct RecoveryProfile {
  static constexpr std::size_t kEncodedSize = 155;
  static constexpr std::size_t kAssociatedDataSize = 107;
  // The only Argon2id parameters a profile may carry.
  static constexpr std::uint32_t kMemoryKib = 65536;
  static constexpr std::uint32_t kIterations = 3;
  static constexpr std::uint32_t kParallelism = 4;

  std::uint16_t version = 0;
  VaultId vault_id{};
  PublicKey public_key{};
  std::uint32_t memory_kib = kMemoryKib;
  std::uint32_t iterations = kIterations;
  std::uint32_t parallelism = kParallelism;
  std::array<std::uint8_t, 16> salt{};
  std::array<std::uint8_t, 12> nonce{};
  std::array<std::uint8_t, 48> wrapped_key{};  // recovery private key + 16-byte tag

  // version not 0: UnsupportedVersion; then parameters other than 65536/3/4:
  // UnsupportedRecoveryParameters.
  Result<void> validate() const;

  // validate(), then the 155 bytes.
  Result<std::vector<std::uint8_t>> encode() const;

  // Length other than 155: InvalidRecoveryProfile; the 17-byte tag or the version wrong:
  // UnsupportedVersion; other parameters: UnsupportedRecoveryParameters.
  static Result<RecoveryProfile> decode(std::span<const std::uint8_t> bytes);

  // The first 107 bytes of the layout, built from the fields as they are (no check).
  std::vector<std::uint8_t> associated_data() const;

  friend bool operator==(const RecoveryProfile&, const RecoveryProfile&) = default;
};

}  // namespace tarnwick::core
