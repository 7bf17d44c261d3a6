// A ChaCha20 keystream as a random source: a 32-byte seed keys ChaCha20 (RFC 8439) with a
// zero nonce and block counter 0, and fill() hands out consecutive keystream bytes.
//
// Used to expand one draw of operating-system entropy into the randomness of one HPKE
// sender, so every envelope gets a generator of its own. The key schedule lives in the
// cipher context, which OpenSSL wipes when it is freed.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "common/random.h"

namespace tarnwick::crypto {

class ChaCha20Stream final : public RandomSource {
 public:
  static constexpr std::size_t kSeedSize = 32;

  // A seed of any other length leaves a stream whose fill() always fails. The caller wipes
  // its copy of the seed.
  explicit ChaCha20Stream(std::span<const std::uint8_t> seed) noexcept;

  // False once the cipher failed or 2^38 bytes (the block counter's range) were drawn.
  [[nodiscard]] bool fill(std::span<std::uint8_t> out) noexcept override;

 private:
  struct Free {
    void operator()(EVP_CIPHER_CTX* ctx) const noexcept { EVP_CIPHER_CTX_free(ctx); }
  };
  std::unique_ptr<EVP_CIPHER_CTX, Free> ctx_;
  std::uint64_t drawn_ = 0;
};

}  // namespace tarnwick::crypto
