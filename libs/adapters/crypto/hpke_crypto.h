// Record sealing for the vault's two recipients.
//
// The content is encrypted once with AES-256-GCM under a fresh 32-byte record key, with the
// record's 57-byte context as associated data. The record key is then wrapped with HPKE
// (base mode, X25519 / HKDF-SHA256 / AES-256-GCM) once for the device public key and once for
// the recovery public key. Each envelope's associated data (122 bytes) binds the context, a
// SHA-256 "binding" of nonce and ciphertext, the envelope's role and its recipient id, so an
// envelope cannot move to another record or recipient and no byte of a record can change
// unnoticed.
//
// Every decryption or authentication failure is IntegrityFailed; only structural faults
// have errors of their own. HpkeCrypto holds nothing but its entropy source and may be used
// from any thread (the system source is thread-safe).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "adapters/crypto/hpke.h"
#include "common/random.h"
#include "common/secret.h"
#include "core/domain/identifiers.h"
#include "core/domain/recipient_keys.h"
#include "core/domain/sealed_record.h"
#include "core/domain/vault_error.h"

namespace tarnwick::crypto {

class HpkeCrypto {
 public:
  // The HPKE info of every envelope (33 bytes).
  static constexpr std::string_view kInfo = "Tarnwick record key / prototype 0";
  // The prefix hashed with a public key to name its recipient (32 bytes).
  static constexpr std::string_view kRecipientLabel = "Tarnwick recipient / prototype 0";
  static constexpr std::size_t kMaxPlaintextSize = 32 * 1024 * 1024;
  static constexpr std::size_t kRecordKeySize = 32;
  static constexpr std::size_t kEnvelopeAadSize = 122;

  using Digest = std::array<std::uint8_t, 32>;

  struct KeyPair {
    SecretBytes private_key;
    core::PublicKey public_key;
  };

  explicit HpkeCrypto(RandomSource& random = system_random()) noexcept : random_(&random) {}

  // A key pair from 32 bytes of entropy through HPKE's DeriveKeyPair (the entropy is the
  // input keying material, not the private key). RandomUnavailable without entropy.
  core::Result<KeyPair> generate_keypair() const;

  // The X25519 public key; InvalidRecord for a private key that is not 32 bytes.
  core::Result<core::PublicKey> public_key(std::span<const std::uint8_t> private_key) const;

  // SHA-256("Tarnwick recipient / prototype 0" || public key). The hashes fail only when
  // OpenSSL cannot allocate; that is IntegrityFailed, like every other cipher failure.
  static core::Result<Digest> recipient_id(const core::PublicKey& public_key);
  // SHA-256(nonce || ciphertext with its tag).
  static core::Result<Digest> binding(std::span<const std::uint8_t> nonce,
                                      std::span<const std::uint8_t> ciphertext);
  // record associated data (57) || binding (32) || role byte (Device 1, Recovery 2) || recipient id (32).
  static std::array<std::uint8_t, kEnvelopeAadSize> envelope_aad(const core::RecordContext& context,
                                                                 const Digest& binding,
                                                                 core::RecipientRole role,
                                                                 const Digest& recipient_id);

  // Wraps `record_key` for one recipient. The sender's ephemeral key comes from a ChaCha20
  // generator seeded with 32 fresh bytes of entropy for this envelope alone
  // (RandomUnavailable); an HPKE failure (such as a low-order public key) is IntegrityFailed.
  core::Result<core::RecipientEnvelope> seal_key(const core::RecordContext& context, const Digest& binding,
                                                 core::RecipientRole role, const core::PublicKey& recipient,
                                                 std::span<const std::uint8_t> record_key) const;

  // First failure in order: format version not 0 (UnsupportedVersion), revision 0 or equal
  // recipient keys (InvalidRecord), plaintext over 32 MiB (RecordTooLarge), no entropy
  // (RandomUnavailable), a failed encryption (IntegrityFailed). The result passes
  // SealedRecord::validate; envelope 0 is the device's, 1 the recovery key's.
  core::Result<core::SealedRecord> seal(const core::RecordContext& context,
                                        std::span<const std::uint8_t> plaintext,
                                        const core::RecipientKeys& keys) const;

  // SealedRecord::validate's error first; then IntegrityFailed for a record of another
  // context or a key that is neither recipient; InvalidRecord for a malformed private key;
  // IntegrityFailed for any failed authentication.
  core::Result<SecretBytes> open(const core::RecordContext& context, const core::SealedRecord& record,
                                 std::span<const std::uint8_t> private_key) const;

  // Opening in two steps, for a reader of many records: the private key is parsed once (its
  // public key and recipient id computed once), unwrap() recovers a record's content key and
  // decrypt() the content under it. unwrap() then decrypt() answers exactly what open()
  // answers. An OpeningKey may be shared by threads that unwrap at the same time.
  class OpeningKey {
   public:
    const Digest& recipient_id() const noexcept { return recipient_id_; }

   private:
    friend class HpkeCrypto;
    OpeningKey(hpke::PrivateKey key, const Digest& recipient_id)
        : key_(std::move(key)), recipient_id_(recipient_id) {}
    hpke::PrivateKey key_;
    Digest recipient_id_;
  };

  // InvalidRecord for a private key that is not 32 bytes.
  core::Result<OpeningKey> opening_key(std::span<const std::uint8_t> private_key) const;
  // The record's 32-byte content key from the envelope of the key's recipient, with open()'s
  // errors; it reads nothing of the content but the binding hash.
  core::Result<SecretBytes> unwrap(const OpeningKey& key, const core::RecordContext& context,
                                   const core::SealedRecord& record) const;
  // The plaintext under a content key: validate's error, then IntegrityFailed for a record of
  // another context, a key of another record, or any changed byte of nonce or ciphertext.
  core::Result<SecretBytes> decrypt(std::span<const std::uint8_t> content_key,
                                    const core::RecordContext& context,
                                    const core::SealedRecord& record) const;

 private:
  static core::Result<void> check(const core::RecordContext& context, const core::SealedRecord& record);
  core::Result<SecretBytes> unwrap_checked(const OpeningKey& key, const core::RecordContext& context,
                                           const core::SealedRecord& record) const;
  static core::Result<SecretBytes> decrypt_checked(std::span<const std::uint8_t> content_key,
                                                   const core::RecordContext& context,
                                                   const core::SealedRecord& record);

  RandomSource* random_;
};

}  // namespace tarnwick::crypto
