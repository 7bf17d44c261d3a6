// AES-GCM with a 12-byte nonce and a 16-byte tag appended to the ciphertext.
//
// The key length picks the cipher: 32 bytes is AES-256-GCM (what the vault uses everywhere),
// 16 bytes AES-128-GCM (kept for checking the HPKE core against published vectors). The
// expanded key schedule lives in OpenSSL's cipher context, which wipes it when freed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/result.h"
#include "common/secret.h"

namespace tarnwick::crypto::aes_gcm {

inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;

enum class AeadError {
  // A key of neither 16 nor 32 bytes, a nonce other than 12 bytes, or a sealed input
  // shorter than the tag.
  InvalidInput,
  // Authentication failed (any changed byte, wrong key, nonce or associated data), or the
  // cipher itself failed.
  Failed,
};

// Encrypts `plaintext`; returns ciphertext || tag (plaintext.size() + 16 bytes).
[[nodiscard]] Result<std::vector<std::uint8_t>, AeadError> seal(std::span<const std::uint8_t> key,
                                                                std::span<const std::uint8_t> nonce,
                                                                std::span<const std::uint8_t> aad,
                                                                std::span<const std::uint8_t> plaintext);

// Authenticates and decrypts ciphertext || tag. No plaintext is released unless the tag
// verifies; the partial output of a failed attempt is wiped.
[[nodiscard]] Result<SecretBytes, AeadError> open(std::span<const std::uint8_t> key,
                                                  std::span<const std::uint8_t> nonce,
                                                  std::span<const std::uint8_t> aad,
                                                  std::span<const std::uint8_t> sealed);

}  // namespace tarnwick::crypto::aes_gcm
