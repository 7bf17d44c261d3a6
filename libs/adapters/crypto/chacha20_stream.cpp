#include "adapters/crypto/chacha20_stream.h"

#include <algorithm>
#include <cstring>

namespace tarnwick::crypto {
namespace {

constexpr std::uint64_t kLimit = std::uint64_t{1} << 38;  // 2^32 blocks of 64 bytes

const EVP_CIPHER* chacha20() noexcept {
  static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "ChaCha20", nullptr);
  return cipher;
}

}  // namespace

ChaCha20Stream::ChaCha20Stream(std::span<const std::uint8_t> seed) noexcept {
  if (seed.size() != kSeedSize || chacha20() == nullptr) return;
  // OpenSSL's 16-byte IV is the 32-bit little-endian block counter followed by the nonce.
  const std::uint8_t iv[16] = {};
  ctx_.reset(EVP_CIPHER_CTX_new());
  if (ctx_ && EVP_EncryptInit_ex2(ctx_.get(), chacha20(), seed.data(), iv, nullptr) != 1) ctx_.reset();
}

bool ChaCha20Stream::fill(std::span<std::uint8_t> out) noexcept {
  if (!ctx_ || out.size() > kLimit - drawn_) return false;
  if (out.empty()) return true;
  // The keystream is the encryption of zeros.
  std::memset(out.data(), 0, out.size());
  while (!out.empty()) {
    const int n = static_cast<int>(std::min<std::size_t>(out.size(), 1 << 20));
    int written = 0;
    if (EVP_EncryptUpdate(ctx_.get(), out.data(), &written, out.data(), n) != 1 || written != n) {
      ctx_.reset();
      return false;
    }
    drawn_ += static_cast<std::uint64_t>(n);
    out = out.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace tarnwick::crypto
