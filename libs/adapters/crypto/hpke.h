// HPKE (RFC 9180), base mode, single shot, DHKEM(X25519, HKDF-SHA256) with HKDF-SHA256 and
// AES-GCM, composed from OpenSSL primitives.
//
// Generic over the AEAD so the same code answers the published AES-128-GCM vectors and
// serves the vault's AES-256-GCM suite. Sealing takes the ephemeral key's input keying
// material instead of drawing it: the caller owns the randomness (and a test can replay a
// vector). Every secret intermediate (DH output, PRKs, shared secret, key) lives in
// SecretBytes and is wiped on every path.
#pragma once

#include <openssl/evp.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/result.h"
#include "common/secret.h"

namespace tarnwick::crypto::hpke {

inline constexpr std::size_t kPublicKeySize = 32;
inline constexpr std::size_t kPrivateKeySize = 32;
inline constexpr std::size_t kEncapsulatedKeySize = 32;
inline constexpr std::size_t kSecretSize = 32;  // Nsecret of the KEM, Nh of the KDF
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;

using PublicKey = std::array<std::uint8_t, kPublicKeySize>;

struct Aead {
  std::uint16_t id;
  std::size_t key_size;
};
inline constexpr Aead kAes128Gcm{0x0001, 16};
inline constexpr Aead kAes256Gcm{0x0002, 32};

enum class HpkeError {
  // A private key, public key or encapsulated key of the wrong length.
  InvalidKey,
  // The X25519 exchange failed or gave the all-zero secret of a low-order point.
  KeyExchangeFailed,
  // The AEAD refused the ciphertext (wrong key, changed byte, other info or aad).
  AuthenticationFailed,
  // OpenSSL failed for another reason.
  Internal,
};

// An X25519 private key parsed once, with its public key. Loading computes the public key,
// so one loaded key serves recipient matching and decapsulation alike. OpenSSL wipes the
// key when it is freed.
class PrivateKey {
 public:
  static Result<PrivateKey, HpkeError> load(std::span<const std::uint8_t> raw);

  const PublicKey& public_key() const noexcept { return public_key_; }
  EVP_PKEY* get() const noexcept { return key_.get(); }

 private:
  struct Free {
    void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
  };
  PrivateKey(EVP_PKEY* key, const PublicKey& pub) : key_(key), public_key_(pub) {}

  std::unique_ptr<EVP_PKEY, Free> key_;
  PublicKey public_key_;
};

struct KeyPair {
  SecretBytes private_key;
  PublicKey public_key;
};

// DeriveKeyPair of DHKEM(X25519, HKDF-SHA256): the private key is expanded from `ikm`.
Result<KeyPair, HpkeError> derive_key_pair(std::span<const std::uint8_t> ikm);

// The X25519 public key of a 32-byte private key.
Result<PublicKey, HpkeError> public_key(std::span<const std::uint8_t> private_key);

struct Encapsulation {
  SecretBytes shared_secret;
  PublicKey enc;
};

// Encap with the ephemeral key pair derived from `ikm_e`.
Result<Encapsulation, HpkeError> encap(const PublicKey& recipient, std::span<const std::uint8_t> ikm_e);

// Decap of `enc` (32 bytes) with the recipient's key.
Result<SecretBytes, HpkeError> decap(std::span<const std::uint8_t> enc, const PrivateKey& recipient);

struct KeySchedule {
  SecretBytes key;
  std::array<std::uint8_t, kNonceSize> base_nonce;
};

// key_schedule_context = mode (0, base) || psk_id_hash || info_hash. It depends only on the
// suite and the info, so a caller with a fixed info computes it once.
struct ScheduleContext {
  std::array<std::uint8_t, 1 + 2 * kSecretSize> bytes;
};
Result<ScheduleContext, HpkeError> schedule_context(Aead aead, std::span<const std::uint8_t> info);

// KeyScheduleS/R in base mode (no PSK); the exporter secret is not derived.
Result<KeySchedule, HpkeError> key_schedule(Aead aead, std::span<const std::uint8_t> shared_secret,
                                            const ScheduleContext& context);
Result<KeySchedule, HpkeError> key_schedule(Aead aead, std::span<const std::uint8_t> shared_secret,
                                            std::span<const std::uint8_t> info);

struct Sealed {
  PublicKey enc;
  std::vector<std::uint8_t> ciphertext;  // plaintext.size() + 16 bytes
};

// Single-shot SealBase: one message at sequence number 0. `context` is
// schedule_context(aead, info).
Result<Sealed, HpkeError> seal(Aead aead, const PublicKey& recipient, const ScheduleContext& context,
                               std::span<const std::uint8_t> aad, std::span<const std::uint8_t> plaintext,
                               std::span<const std::uint8_t> ikm_e);
Result<Sealed, HpkeError> seal(Aead aead, const PublicKey& recipient, std::span<const std::uint8_t> info,
                               std::span<const std::uint8_t> aad, std::span<const std::uint8_t> plaintext,
                               std::span<const std::uint8_t> ikm_e);

// Single-shot OpenBase: one message at sequence number 0.
Result<SecretBytes, HpkeError> open(Aead aead, const PrivateKey& recipient, std::span<const std::uint8_t> enc,
                                    const ScheduleContext& context, std::span<const std::uint8_t> aad,
                                    std::span<const std::uint8_t> ciphertext);
Result<SecretBytes, HpkeError> open(Aead aead, const PrivateKey& recipient, std::span<const std::uint8_t> enc,
                                    std::span<const std::uint8_t> info, std::span<const std::uint8_t> aad,
                                    std::span<const std::uint8_t> ciphertext);

}  // namespace tarnwick::crypto::hpke
