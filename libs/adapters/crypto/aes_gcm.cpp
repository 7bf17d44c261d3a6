/*
 * Seals and opens byte strings with AES-GCM through OpenSSL's EVP interface, choosing AES-128 or
 * AES-256 by key length. Sealed data is the ciphertext followed by the tag, and open() relies on
 * that layout to split it again. Both directions follow the order EVP needs: key and nonce, then
 * the associated data, then the text, then the final step. Each call has its own context; only the
 * fetched cipher objects are shared. Malformed arguments give InvalidInput, while OpenSSL errors
 * and failed authentication both give Failed.
 */
#include "adapters/crypto/aes_gcm.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <memory>

namespace tarnwick::crypto::aes_gcm {
namespace {

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const noexcept { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// Fetched once: an implicit fetch by name on every call costs more than sealing a small record.
const EVP_CIPHER* cipher_for(std::size_t key_size) noexcept {
  // Initialisation of function statics is thread-safe and happens once, so a failed fetch leaves
  // null for the life of the process. The objects are kept until exit and not freed.
  static EVP_CIPHER* const aes128 = EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr);
  static EVP_CIPHER* const aes256 = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  if (key_size == 16) return aes128;
  if (key_size == 32) return aes256;
  // Null can mean an unsupported key size or a failed fetch; callers tell them apart by checking
  // the size again.
  return nullptr;
}

// 2^30 is below INT_MAX, so the casts to int can't overflow. A 2.5 GiB input goes through as 1, 1
// and 0.5 GiB.
constexpr std::size_t kChunk = std::size_t{1} << 30;  // EVP lengths are int

// Runs `update` over `in` in chunks that fit an int, writing to `out` at the same offsets.
template <typename Update>
bool update_all(EVP_CIPHER_CTX* ctx, Update update, const std::uint8_t* in, std::size_t size,
                std::uint8_t* out) {
  std::size_t done = 0;
  while (done < size) {
    const int n = static_cast<int>(std::min(kChunk, size - done));
    int written = 0;
    // GCM works as a stream cipher, so each call yields as many bytes as it takes; the same offset
    // therefore serves input and output. Empty input skips the loop and succeeds.
    if (update(ctx, out + done, &written, in + done, n) != 1 || written != n) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// A null output pointer tells EVP that the bytes are associated data: authenticated but not
// encrypted. This must come after init and before any text.
bool add_aad(EVP_CIPHER_CTX* ctx, bool encrypt, std::span<const std::uint8_t> aad) {
  std::size_t done = 0;
  while (done < aad.size()) {
    const int n = static_cast<int>(std::min(kChunk, aad.size() - done));
    int written = 0;
    const int rc = encrypt ? EVP_EncryptUpdate(ctx, nullptr, &written, aad.data() + done, n)
                           : EVP_DecryptUpdate(ctx, nullptr, &written, aad.data() + done, n);
    if (rc != 1) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// The nonce comes from the caller and isn't stored in the result, so open() must be given it
// again. It must never repeat under the same key, since reuse breaks GCM.
Result<std::vector<std::uint8_t>, AeadError> seal(std::span<const std::uint8_t> key,
                                                  std::span<const std::uint8_t> nonce,
                                                  std::span<const std::uint8_t> aad,
                                                  std::span<const std::uint8_t> plaintext) {
  const EVP_CIPHER* cipher = cipher_for(key.size());
  if (cipher == nullptr && (key.size() == 16 || key.size() == 32)) return err(AeadError::Failed);
  if (cipher == nullptr || nonce.size() != kNonceSize) return err(AeadError::InvalidInput);

  // No IV length is set, so OpenSSL reads its GCM default of 12 bytes from the nonce; the size
  // check above has to come first.
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_EncryptInit_ex2(ctx.get(), cipher, key.data(), nonce.data(), nullptr) != 1 ||
      !add_aad(ctx.get(), true, aad)) {
    return err(AeadError::Failed);
  }
  std::vector<std::uint8_t> out(plaintext.size() + kTagSize);
  int final_len = 0;
  // The tag exists only after the final step, so it is fetched last, into the space reserved
  // behind the ciphertext.
  if (!update_all(ctx.get(), EVP_EncryptUpdate, plaintext.data(), plaintext.size(), out.data()) ||
      EVP_EncryptFinal_ex(ctx.get(), out.data() + plaintext.size(), &final_len) != 1 || final_len != 0 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                          out.data() + plaintext.size()) != 1) {
    return err(AeadError::Failed);
  }
  return out;
}

Result<SecretBytes, AeadError> open(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                                    std::span<const std::uint8_t> aad, std::span<const std::uint8_t> sealed) {
  const EVP_CIPHER* cipher = cipher_for(key.size());
  if (cipher == nullptr && (key.size() == 16 || key.size() == 32)) return err(AeadError::Failed);
  // Input of exactly kTagSize is valid and opens to an empty plaintext; anything shorter would
  // make the subtraction below wrap around.
  if (cipher == nullptr || nonce.size() != kNonceSize || sealed.size() < kTagSize) {
    return err(AeadError::InvalidInput);
  }
  const std::size_t size = sealed.size() - kTagSize;
  // The tag control takes a mutable pointer although it only reads it.
  std::uint8_t tag[kTagSize];
  std::copy(sealed.begin() + static_cast<std::ptrdiff_t>(size), sealed.end(), tag);

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_DecryptInit_ex2(ctx.get(), cipher, key.data(), nonce.data(), nullptr) != 1 ||
      !add_aad(ctx.get(), false, aad)) {
    return err(AeadError::Failed);
  }
  SecretBytes out(size);
  std::uint8_t no_output[kTagSize];  // GCM's final step writes nothing
  int final_len = 0;
  // The expected tag must be set before the final step, which does the comparison. Until that
  // succeeds the decrypted bytes are unauthenticated, so they are returned only afterwards. A
  // wrong key, nonce, associated data or ciphertext all end here alike.
  if (!update_all(ctx.get(), EVP_DecryptUpdate, sealed.data(), size, out.data()) ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), no_output, &final_len) != 1) {
    return err(AeadError::Failed);  // `out` wipes itself as it goes
  }
  return out;
}

}  // namespace tarnwick::crypto::aes_gcm
