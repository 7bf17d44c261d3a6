/*
 * Encrypts a single message to an X25519 public key and opens it again with the matching private
 * key. Sealing derives an ephemeral key pair from the caller's input, exchanges it with the
 * recipient, turns the result into a shared secret, expands that into an AEAD key and nonce, and
 * hands both to aes_gcm; opening follows the same path from the received encapsulated key. The
 * labels, the suite bytes and the order of hashed parts must match on both sides, or the two
 * derive different keys. The functions keep no message state; only an HMAC prototype per process
 * and a peer key object per thread outlive a call.
 */
#include "adapters/crypto/hpke.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/params.h>

#include <algorithm>
#include <initializer_list>
#include <string_view>

#include "adapters/crypto/aes_gcm.h"

namespace tarnwick::crypto::hpke {
namespace {

using Bytes = std::span<const std::uint8_t>;

Bytes bytes(std::string_view text) noexcept {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// "KEM" || kem_id 0x0020.
constexpr std::uint8_t kKemSuite[] = {'K', 'E', 'M', 0x00, 0x20};

// "HPKE" || kem_id 0x0020 || kdf_id 0x0001 || aead_id.
std::array<std::uint8_t, 10> hpke_suite(Aead aead) noexcept {
  // The last two bytes start as zero and take the AEAD id in big-endian order, so kAes256Gcm
  // (0x0002) ends the array with 00 02 and kAes128Gcm with 00 01. The AEAD thus enters each
  // extract and expand of the key schedule, and the same shared secret gives unrelated keys under
  // the two suites.
  std::array<std::uint8_t, 10> out{'H', 'P', 'K', 'E', 0x00, 0x20, 0x00, 0x01};
  out[8] = static_cast<std::uint8_t>(aead.id >> 8);
  out[9] = static_cast<std::uint8_t>(aead.id);
  return out;
}

// ---- HKDF-SHA256 -------------------------------------------------------------------------

struct MacCtxFree {
  void operator()(EVP_MAC_CTX* ctx) const noexcept { EVP_MAC_CTX_free(ctx); }
};
using MacCtx = std::unique_ptr<EVP_MAC_CTX, MacCtxFree>;

// An HMAC-SHA256 context without a key, made once; every Hmac starts as a copy of it, so no
// call looks up the digest again.
const EVP_MAC_CTX* hmac_prototype() noexcept {
  // The static's initializer runs once even when several threads arrive together. A failure is
  // kept as well: a null prototype stays null for the rest of the process, and each later Hmac
  // then fails in mac().
  static EVP_MAC_CTX* const prototype = []() -> EVP_MAC_CTX* {
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (mac == nullptr) return nullptr;
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
    EVP_MAC_free(mac);  // the context keeps its own reference
    char digest[] = "SHA256";
    // The length 0 tells OpenSSL to measure the string itself. The digest is set here, before
    // copies are taken, so each duplicate carries it and mac() has to supply only a key.
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    if (ctx != nullptr && EVP_MAC_CTX_set_params(ctx, params) != 1) {
      EVP_MAC_CTX_free(ctx);
      return nullptr;
    }
    return ctx;
  }();
  return prototype;
}

// HMAC-SHA256 on one context, re-keyed for every message. Both halves of HKDF are HMAC, so
// the whole key schedule runs here rather than through OpenSSL's HKDF, which would make a
// context per step and which frees its copy of the salt (the shared secret, in HPKE)
// without wiping it; HMAC wipes its key, and the context's state is wiped when it is freed.
class Hmac {
 public:
  // A constructor without exceptions has no way to report a failed lookup or copy, so it leaves
  // ctx_ empty and the first mac() returns false.
  Hmac() {
    if (const EVP_MAC_CTX* prototype = hmac_prototype()) ctx_.reset(EVP_MAC_CTX_dup(prototype));
  }

  // HMAC(key, the parts concatenated) into 32 bytes.
  bool mac(Bytes key, std::initializer_list<Bytes> message, std::span<std::uint8_t, kSecretSize> out) {
    // Initializing with a key restarts the computation, which is what lets one object serve an
    // extract and then the expands that follow it, each under a different key.
    if (!ctx_ || EVP_MAC_init(ctx_.get(), key.data(), key.size(), nullptr) != 1) return false;
    for (Bytes part : message) {
      // Empty parts are legitimate: the first expand round has no previous block, and some
      // extracts have no input keying material. Skipping them keeps a possibly null pointer out of
      // OpenSSL and leaves the MAC unchanged.
      if (!part.empty() && EVP_MAC_update(ctx_.get(), part.data(), part.size()) != 1) return false;
    }
    std::size_t written = 0;
    return EVP_MAC_final(ctx_.get(), out.data(), &written, out.size()) == 1 && written == out.size();
  }

 private:
  MacCtx ctx_;
};

// The version text, suite and label come before the input, so extracts made for different purposes
// stay apart even when their inputs are equal. Callers pass an empty salt except for the "secret"
// step, where the shared secret takes that place.
Result<SecretBytes, HpkeError> labeled_extract(Hmac& hmac, Bytes suite, Bytes salt, std::string_view label,
                                               Bytes ikm) {
  // HKDF-Extract(salt, ikm) = HMAC(salt, ikm); an absent salt is HashLen zero bytes.
  static constexpr std::uint8_t kNoSalt[kSecretSize] = {};
  // An empty span may hold a null pointer, which EVP_MAC_init reads as no key supplied rather than
  // as an empty key, so real zero bytes have to stand in.
  if (salt.empty()) salt = kNoSalt;
  SecretBytes prk(kSecretSize);
  if (!hmac.mac(salt, {bytes("HPKE-v1"), suite, bytes(label), ikm},
                std::span<std::uint8_t, kSecretSize>(prk))) {
    return err(HpkeError::Internal);
  }
  return prk;
}

// The requested length is itself part of the MAC input. Asking for 12 bytes therefore does not
// give the first 12 bytes of a 32-byte request with the same label.
Result<SecretBytes, HpkeError> labeled_expand(Hmac& hmac, Bytes suite, Bytes prk, std::string_view label,
                                              Bytes info, std::size_t length) {
  // HKDF-Expand: T(i) = HMAC(prk, T(i-1) || labeled info || i), the output the first
  // `length` bytes of T(1) || T(2) || ...
  if (length > 255 * kSecretSize) return err(HpkeError::Internal);
  // The limit of 255 * 32 = 8160 bytes lets the length fit two bytes and the round number fit one.
  // A length of 32 is encoded as 00 20, and 12 as 00 0c.
  const std::uint8_t size[2] = {static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
  SecretBytes out(length);
  SecretBytes block(kSecretSize);
  Bytes previous;
  // Rounds count from 1. A length of 32 or less takes one round; 40 would take two, copying 32
  // bytes and then min(32, 40 - 32) = 8. A length of zero skips the loop and returns an empty
  // buffer.
  for (std::size_t done = 0, i = 1; done < length; ++i) {
    const std::uint8_t counter[1] = {static_cast<std::uint8_t>(i)};
    if (!hmac.mac(prk, {previous, size, bytes("HPKE-v1"), suite, bytes(label), info, counter},
                  std::span<std::uint8_t, kSecretSize>(block))) {
      return err(HpkeError::Internal);
    }
    const std::size_t n = std::min(kSecretSize, length - done);
    std::copy_n(block.begin(), n, out.begin() + static_cast<std::ptrdiff_t>(done));
    done += n;
    // This is a view of block, not a copy, so the next round reads the same memory it writes its
    // result to. That works because mac() absorbs all parts before EVP_MAC_final stores the
    // output.
    previous = block.view();
  }
  return out;
}

// ---- X25519 -------------------------------------------------------------------------------

struct PkeyFree {
  void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const noexcept { EVP_PKEY_CTX_free(ctx); }
};

// The peer's public key in a key object of this thread, refilled for every exchange: making a
// new key object looks its type up by name, which costs a tenth of the exchange itself. The
// object holds nothing but public keys.
EVP_PKEY* peer_key(Bytes peer_public) {
  // Being thread-local, the object needs no lock. The returned pointer is borrowed: callers must
  // not free it, and the next call on the same thread replaces the key behind it.
  thread_local std::unique_ptr<EVP_PKEY, PkeyFree> key;
  if (!key) {
    // If creation fails, the pointer stays null and the next call on this thread tries again.
    key.reset(
        EVP_PKEY_new_raw_public_key_ex(nullptr, "X25519", nullptr, peer_public.data(), peer_public.size()));
    return key.get();
  }
  if (EVP_PKEY_set1_encoded_public_key(key.get(), peer_public.data(), peer_public.size()) != 1)
    return nullptr;
  return key.get();
}

// Computes the raw Diffie-Hellman secret that encap and decap both feed to extract_and_expand. It
// must not be used as a key directly.
Result<SecretBytes, HpkeError> exchange(EVP_PKEY* own, Bytes peer_public) {
  if (peer_public.size() != kPublicKeySize) return err(HpkeError::InvalidKey);
  EVP_PKEY* peer = peer_key(peer_public);
  if (peer == nullptr) return err(HpkeError::InvalidKey);
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, own, nullptr));
  SecretBytes dh(kSecretSize);
  // Holds the buffer's capacity on the way in and the number of bytes written on the way out,
  // hence the comparison after the derive. The final 0 passed when setting the peer skips
  // OpenSSL's own check of that key; the test of the result below covers low-order points.
  std::size_t size = dh.size();
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer_ex(ctx.get(), peer, 0) != 1 ||
      EVP_PKEY_derive(ctx.get(), dh.data(), &size) != 1 || size != kSecretSize) {
    return err(HpkeError::KeyExchangeFailed);
  }
  // A low-order peer point yields the all-zero secret, which carries no secrecy at all.
  static constexpr std::uint8_t kZero[kSecretSize] = {};
  // CRYPTO_memcmp takes the same time wherever the bytes differ, so the comparison does not reveal
  // how the secret begins.
  if (CRYPTO_memcmp(dh.data(), kZero, kSecretSize) == 0) return err(HpkeError::KeyExchangeFailed);
  return dh;
}

// Both public keys go into the derivation, the encapsulated key first and the recipient's second.
// Encap and decap must pass them in that same order to reach the same shared secret.
Result<SecretBytes, HpkeError> extract_and_expand(Bytes dh, const PublicKey& enc,
                                                  const PublicKey& recipient) {
  Hmac hmac;
  TARNWICK_ASSIGN_OR_RETURN(const SecretBytes eae_prk, labeled_extract(hmac, kKemSuite, {}, "eae_prk", dh));
  std::uint8_t kem_context[2 * kPublicKeySize];
  std::copy(enc.begin(), enc.end(), kem_context);
  std::copy(recipient.begin(), recipient.end(), kem_context + kPublicKeySize);
  return labeled_expand(hmac, kKemSuite, eae_prk.view(), "shared_secret", kem_context, kSecretSize);
}

// Keeps the derived key in raw and parsed form, because derive_key_pair returns the raw bytes
// while encap needs only the parsed key for its exchange.
struct DerivedPair {
  SecretBytes private_key;
  PrivateKey loaded;
};

// Deterministic: equal ikm gives an equal pair, and its length is not checked here. The result can
// be no less predictable than the ikm.
Result<DerivedPair, HpkeError> derive(Bytes ikm) {
  Hmac hmac;
  TARNWICK_ASSIGN_OR_RETURN(const SecretBytes dkp_prk, labeled_extract(hmac, kKemSuite, {}, "dkp_prk", ikm));
  TARNWICK_ASSIGN_OR_RETURN(SecretBytes sk,
                            labeled_expand(hmac, kKemSuite, dkp_prk.view(), "sk", {}, kPrivateKeySize));
  // X25519 clamps the scalar when it is used, so the 32 expanded bytes serve as a private key
  // without retries.
  TARNWICK_ASSIGN_OR_RETURN(PrivateKey loaded, PrivateKey::load(sk.view()));
  return DerivedPair{std::move(sk), std::move(loaded)};
}

}  // namespace

Result<PrivateKey, HpkeError> PrivateKey::load(std::span<const std::uint8_t> raw) {
  if (raw.size() != kPrivateKeySize) return err(HpkeError::InvalidKey);
  std::unique_ptr<EVP_PKEY, PkeyFree> key(
      EVP_PKEY_new_raw_private_key_ex(nullptr, "X25519", nullptr, raw.data(), raw.size()));
  if (!key) return err(HpkeError::Internal);
  PublicKey pub;
  std::size_t size = pub.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), pub.data(), &size) != 1 || size != pub.size()) {
    return err(HpkeError::Internal);
  }
  // release() hands the key to the PrivateKey, whose own deleter frees it from then on; on the
  // earlier returns the local pointer still does.
  return PrivateKey(key.release(), pub);
}

Result<KeyPair, HpkeError> derive_key_pair(std::span<const std::uint8_t> ikm) {
  TARNWICK_ASSIGN_OR_RETURN(DerivedPair pair, derive(ikm));
  return KeyPair{std::move(pair.private_key), pair.loaded.public_key()};
}

Result<PublicKey, HpkeError> public_key(std::span<const std::uint8_t> private_key) {
  TARNWICK_ASSIGN_OR_RETURN(const PrivateKey key, PrivateKey::load(private_key));
  return key.public_key();
}

// The output depends only on the recipient and ikm_e. Repeating both repeats the shared secret,
// and with the same schedule context also the AEAD key and nonce, so each message needs fresh
// ikm_e.
Result<Encapsulation, HpkeError> encap(const PublicKey& recipient, std::span<const std::uint8_t> ikm_e) {
  TARNWICK_ASSIGN_OR_RETURN(const DerivedPair ephemeral, derive(ikm_e));
  TARNWICK_ASSIGN_OR_RETURN(const SecretBytes dh, exchange(ephemeral.loaded.get(), recipient));
  const PublicKey& enc = ephemeral.loaded.public_key();
  TARNWICK_ASSIGN_OR_RETURN(SecretBytes shared, extract_and_expand(dh.view(), enc, recipient));
  return Encapsulation{std::move(shared), enc};
}

Result<SecretBytes, HpkeError> decap(std::span<const std::uint8_t> enc, const PrivateKey& recipient) {
  // Settles the length before the bytes are copied into the fixed 32-byte array below.
  if (enc.size() != kEncapsulatedKeySize) return err(HpkeError::InvalidKey);
  TARNWICK_ASSIGN_OR_RETURN(const SecretBytes dh, exchange(recipient.get(), enc));
  PublicKey enc_key;
  std::copy(enc.begin(), enc.end(), enc_key.begin());
  return extract_and_expand(dh.view(), enc_key, recipient.public_key());
}

// Base mode has no PSK, yet the hash of its empty id is still part of the context. The 65 bytes
// are the mode at 0, psk_id_hash at 1 to 32 and info_hash at 33 to 64.
Result<ScheduleContext, HpkeError> schedule_context(Aead aead, std::span<const std::uint8_t> info) {
  const auto suite = hpke_suite(aead);
  Hmac hmac;
  TARNWICK_ASSIGN_OR_RETURN(const SecretBytes psk_id_hash,
                            labeled_extract(hmac, suite, {}, "psk_id_hash", {}));
  TARNWICK_ASSIGN_OR_RETURN(const SecretBytes info_hash, labeled_extract(hmac, suite, {}, "info_hash", info));
  ScheduleContext out{};
  out.bytes[0] = 0x00;  // mode_base
  std::copy(psk_id_hash.begin(), psk_id_hash.end(), out.bytes.begin() + 1);
  std::copy(info_hash.begin(), info_hash.end(), out.bytes.begin() + 1 + kSecretSize);
  return out;
}

// The context must come from schedule_context with the same aead, since its hashes already include
// the suite; a mismatch is not detected here and simply yields other keys.
Result<KeySchedule, HpkeError> key_schedule(Aead aead, std::span<const std::uint8_t> shared_secret,
                                            const ScheduleContext& context) {
  const auto suite = hpke_suite(aead);
  Hmac hmac;
  // The shared secret is the salt, and the input keying material is empty because there is no PSK.
  TARNWICK_ASSIGN_OR_RETURN(const SecretBytes secret,
                            labeled_extract(hmac, suite, shared_secret, "secret", {}));
  TARNWICK_ASSIGN_OR_RETURN(SecretBytes key,
                            labeled_expand(hmac, suite, secret.view(), "key", context.bytes, aead.key_size));
  TARNWICK_ASSIGN_OR_RETURN(const SecretBytes nonce, labeled_expand(hmac, suite, secret.view(), "base_nonce",
                                                                    context.bytes, kNonceSize));
  KeySchedule out{std::move(key), {}};
  std::copy(nonce.begin(), nonce.end(), out.base_nonce.begin());
  return out;
}

Result<KeySchedule, HpkeError> key_schedule(Aead aead, std::span<const std::uint8_t> shared_secret,
                                            std::span<const std::uint8_t> info) {
  TARNWICK_ASSIGN_OR_RETURN(const ScheduleContext context, schedule_context(aead, info));
  return key_schedule(aead, shared_secret, context);
}

// Since the nonce comes from the key schedule and no counter advances it, a schedule serves
// exactly one message. The caller's ikm_e is what makes the next one different.
Result<Sealed, HpkeError> seal(Aead aead, const PublicKey& recipient, const ScheduleContext& context,
                               std::span<const std::uint8_t> aad, std::span<const std::uint8_t> plaintext,
                               std::span<const std::uint8_t> ikm_e) {
  TARNWICK_ASSIGN_OR_RETURN(const Encapsulation encapsulated, encap(recipient, ikm_e));
  TARNWICK_ASSIGN_OR_RETURN(const KeySchedule schedule,
                            key_schedule(aead, encapsulated.shared_secret.view(), context));
  // Sequence number 0: the nonce is the base nonce itself.
  auto sealed = aes_gcm::seal(schedule.key.view(), schedule.base_nonce, aad, plaintext);
  if (!sealed.ok()) return err(HpkeError::Internal);
  return Sealed{encapsulated.enc, std::move(sealed).value()};
}

Result<Sealed, HpkeError> seal(Aead aead, const PublicKey& recipient, std::span<const std::uint8_t> info,
                               std::span<const std::uint8_t> aad, std::span<const std::uint8_t> plaintext,
                               std::span<const std::uint8_t> ikm_e) {
  TARNWICK_ASSIGN_OR_RETURN(const ScheduleContext context, schedule_context(aead, info));
  return seal(aead, recipient, context, aad, plaintext, ikm_e);
}

Result<SecretBytes, HpkeError> open(Aead aead, const PrivateKey& recipient, std::span<const std::uint8_t> enc,
                                    const ScheduleContext& context, std::span<const std::uint8_t> aad,
                                    std::span<const std::uint8_t> ciphertext) {
  TARNWICK_ASSIGN_OR_RETURN(const SecretBytes shared, decap(enc, recipient));
  TARNWICK_ASSIGN_OR_RETURN(const KeySchedule schedule, key_schedule(aead, shared.view(), context));
  auto opened = aes_gcm::open(schedule.key.view(), schedule.base_nonce, aad, ciphertext);
  // A ciphertext shorter than the tag ends here too, so callers see one error for each way the
  // AEAD can refuse its input.
  if (!opened.ok()) return err(HpkeError::AuthenticationFailed);
  return std::move(opened).value();
}

Result<SecretBytes, HpkeError> open(Aead aead, const PrivateKey& recipient, std::span<const std::uint8_t> enc,
                                    std::span<const std::uint8_t> info, std::span<const std::uint8_t> aad,
                                    std::span<const std::uint8_t> ciphertext) {
  // Hashes the info on each call; the overload taking a context avoids that when the info is
  // fixed.
  TARNWICK_ASSIGN_OR_RETURN(const ScheduleContext context, schedule_context(aead, info));
  return open(aead, recipient, enc, context, aad, ciphertext);
}

}  // namespace tarnwick::crypto::hpke
