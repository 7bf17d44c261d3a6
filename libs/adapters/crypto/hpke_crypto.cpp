/*
 * Seals a vault record under a fresh random key and wraps that key separately for a device and a
 * recovery recipient, so either private key can open the record. Sealing encrypts the content
 * first, hashes nonce and ciphertext into a binding, and authenticates that binding with each
 * wrapped key. Opening checks the record against the expected context, finds the envelope by
 * recipient id, unwraps the content key and decrypts. The steps can also be run one by one, so an
 * opening key or content key can be reused. Lower-level errors are mapped to a few vault error
 * kinds.
 */
#include "adapters/crypto/hpke_crypto.h"

#include <openssl/evp.h>

#include <algorithm>
#include <initializer_list>
#include <memory>

#include "adapters/crypto/aes_gcm.h"
#include "adapters/crypto/chacha20_stream.h"

namespace tarnwick::crypto {
namespace {

using core::fail;
using K = core::VaultError::Kind;
using Bytes = std::span<const std::uint8_t>;

Bytes bytes(std::string_view text) noexcept {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Fetched once and kept for the life of the process; a failed fetch is kept too, and hash() then
// reports IntegrityFailed.
const EVP_MD* sha256() noexcept {
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}

// Parts are joined without lengths between them, so the digest depends only on the combined bytes.
// Both callers put the fixed part first: a constant label, or the nonce.
core::Result<HpkeCrypto::Digest> hash(std::initializer_list<Bytes> parts) {
  struct Free {
    void operator()(EVP_MD_CTX* ctx) const noexcept { EVP_MD_CTX_free(ctx); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> ctx(EVP_MD_CTX_new());
  if (!ctx || sha256() == nullptr || EVP_DigestInit_ex2(ctx.get(), sha256(), nullptr) != 1) {
    return fail(K::IntegrityFailed);
  }
  for (Bytes part : parts) {
    if (EVP_DigestUpdate(ctx.get(), part.data(), part.size()) != 1) return fail(K::IntegrityFailed);
  }
  HpkeCrypto::Digest out;
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(ctx.get(), out.data(), &size) != 1 || size != out.size()) {
    return fail(K::IntegrityFailed);
  }
  return out;
}

// The value is authenticated in the envelope's associated data, so changing the mapping would make
// existing envelopes fail to open.
std::uint8_t role_byte(core::RecipientRole role) noexcept {
  return role == core::RecipientRole::Device ? 1 : 2;
}

// The key schedule context of the vault's one info text, hashed once per process.
core::Result<const hpke::ScheduleContext*> schedule_context() {
  // The returned pointer refers to this static and stays valid for the whole process. A failed
  // computation is stored as well and is not retried.
  static const auto context = hpke::schedule_context(hpke::kAes256Gcm, bytes(HpkeCrypto::kInfo));
  if (!context.ok()) return fail(K::IntegrityFailed);
  return &context.value();
}

core::Result<hpke::PrivateKey> load_private_key(Bytes private_key) {
  auto loaded = hpke::PrivateKey::load(private_key);
  if (!loaded.ok()) return fail(K::InvalidRecord);
  return std::move(loaded).value();
}

}  // namespace

core::Result<HpkeCrypto::KeyPair> HpkeCrypto::generate_keypair() const {
  SecretBytes ikm(32);
  if (!random_->fill(ikm.mutable_view())) return fail(K::RandomUnavailable);
  // Key generation goes through the HPKE derivation, so the random bytes are input material and
  // not the private key itself.
  auto pair = hpke::derive_key_pair(ikm.view());
  if (!pair.ok()) return fail(K::IntegrityFailed);
  return KeyPair{std::move(pair->private_key), pair->public_key};
}

core::Result<core::PublicKey> HpkeCrypto::public_key(std::span<const std::uint8_t> private_key) const {
  TARNWICK_ASSIGN_OR_RETURN(const hpke::PrivateKey key, load_private_key(private_key));
  return key.public_key();
}

// The id is computable from the public key alone, so a sealer and the holder of the private key
// reach the same value independently.
core::Result<HpkeCrypto::Digest> HpkeCrypto::recipient_id(const core::PublicKey& public_key) {
  return hash({bytes(kRecipientLabel), public_key});
}

// Ties an envelope to one exact encryption of the content: an envelope moved to a record with
// another nonce or ciphertext fails authentication.
core::Result<HpkeCrypto::Digest> HpkeCrypto::binding(std::span<const std::uint8_t> nonce,
                                                     std::span<const std::uint8_t> ciphertext) {
  return hash({nonce, ciphertext});
}

std::array<std::uint8_t, HpkeCrypto::kEnvelopeAadSize> HpkeCrypto::envelope_aad(
    const core::RecordContext& context, const Digest& binding, core::RecipientRole role,
    const Digest& recipient_id) {
  // The layout is the record's associated data, the binding, one role byte and the recipient id.
  // kEnvelopeAadSize must equal the record part plus 32 + 1 + 32 bytes, because the copies below
  // do not check bounds.
  std::array<std::uint8_t, kEnvelopeAadSize> out{};
  const auto record_aad = context.associated_data();
  auto at = std::copy(record_aad.begin(), record_aad.end(), out.begin());
  at = std::copy(binding.begin(), binding.end(), at);
  *at++ = role_byte(role);
  std::copy(recipient_id.begin(), recipient_id.end(), at);
  return out;
}

// Called once per recipient, each time with a new seed, so the two envelopes of a record have
// independent ephemeral keys although they wrap the same record key.
core::Result<core::RecipientEnvelope> HpkeCrypto::seal_key(const core::RecordContext& context,
                                                           const Digest& binding, core::RecipientRole role,
                                                           const core::PublicKey& recipient,
                                                           std::span<const std::uint8_t> record_key) const {
  TARNWICK_ASSIGN_OR_RETURN(const Digest id, recipient_id(recipient));
  const auto aad = envelope_aad(context, binding, role, id);

  SecretBytes ikm_e(32);
  {
    SecretBytes seed(ChaCha20Stream::kSeedSize);
    if (!random_->fill(seed.mutable_view())) return fail(K::RandomUnavailable);
    ChaCha20Stream generator(seed.view());
    // A stream that could not be set up also fails here, since its constructor reports nothing.
    if (!generator.fill(ikm_e.mutable_view())) return fail(K::RandomUnavailable);
  }  // the seed and the generator's key state are wiped here
  TARNWICK_ASSIGN_OR_RETURN(const hpke::ScheduleContext* schedule, schedule_context());
  auto sealed = hpke::seal(hpke::kAes256Gcm, recipient, *schedule, aad, record_key, ikm_e.view());
  if (!sealed.ok()) {
    // Only a key of the wrong length counts as a bad record; the other failures, a low-order
    // recipient key among them, become IntegrityFailed.
    return fail(sealed.error() == hpke::HpkeError::InvalidKey ? K::InvalidRecord : K::IntegrityFailed);
  }
  core::RecipientEnvelope envelope;
  envelope.role = role;
  // Stored in the open so that unwrap_checked can pick the envelope before decrypting anything;
  // the copy in the associated data makes a later change detectable.
  envelope.recipient_id = id;
  envelope.encapsulated_key = sealed->enc;
  envelope.sealed_key = std::move(sealed->ciphertext);
  return envelope;
}

core::Result<core::SealedRecord> HpkeCrypto::seal(const core::RecordContext& context,
                                                  std::span<const std::uint8_t> plaintext,
                                                  const core::RecipientKeys& keys) const {
  if (context.format_version != 0) return fail(K::UnsupportedVersion);
  if (context.revision == 0) return fail(K::InvalidRecord);
  // With equal keys both envelopes would carry the same recipient id, and the lookup on opening
  // would stop at the first, leaving the second unused.
  if (keys.device == keys.recovery) return fail(K::InvalidRecord);
  if (plaintext.size() > kMaxPlaintextSize) return fail(K::RecordTooLarge);

  // A new key for each record means its nonce is used with that key only once.
  SecretBytes record_key(kRecordKeySize);
  core::SealedRecord record;
  if (!random_->fill(record_key.mutable_view()) || !random_->fill(record.nonce)) {
    return fail(K::RandomUnavailable);
  }
  auto ciphertext = aes_gcm::seal(record_key.view(), record.nonce, context.associated_data(), plaintext);
  if (!ciphertext.ok()) return fail(K::IntegrityFailed);
  record.ciphertext = std::move(ciphertext).value();
  // Must follow the assignment of nonce and ciphertext, as the envelopes below authenticate a
  // digest of both.
  TARNWICK_ASSIGN_OR_RETURN(const Digest bound, binding(record.nonce, record.ciphertext));
  TARNWICK_ASSIGN_OR_RETURN(record.envelopes[0], seal_key(context, bound, core::RecipientRole::Device,
                                                          keys.device, record_key.view()));
  TARNWICK_ASSIGN_OR_RETURN(record.envelopes[1], seal_key(context, bound, core::RecipientRole::Recovery,
                                                          keys.recovery, record_key.view()));
  record.vault_id = context.vault_id;
  record.object_id = context.object_id;
  record.revision = context.revision;
  record.format_version = context.format_version;
  // Runs last, once the identifying fields are filled in, so the record passes the same validation
  // that check() applies before opening.
  TARNWICK_TRY(record.validate());
  return record;
}

// The context is what the caller expects, not what the record claims. Comparing the two rejects a
// record that is well formed but belongs to another object or revision.
core::Result<void> HpkeCrypto::check(const core::RecordContext& context, const core::SealedRecord& record) {
  TARNWICK_TRY(record.validate());
  if (record.context() != context) return fail(K::IntegrityFailed);
  return {};
}

core::Result<SecretBytes> HpkeCrypto::open(const core::RecordContext& context,
                                           const core::SealedRecord& record,
                                           std::span<const std::uint8_t> private_key) const {
  // One check covers the whole call, which is why the later steps use the variants that skip it.
  TARNWICK_TRY(check(context, record));
  TARNWICK_ASSIGN_OR_RETURN(const OpeningKey key, opening_key(private_key));
  TARNWICK_ASSIGN_OR_RETURN(const SecretBytes content_key, unwrap_checked(key, context, record));
  return decrypt_checked(content_key.view(), context, record);
}

// Parses the key and computes its id once, so a caller opening many records does not repeat that
// work for each.
core::Result<HpkeCrypto::OpeningKey> HpkeCrypto::opening_key(
    std::span<const std::uint8_t> private_key) const {
  TARNWICK_ASSIGN_OR_RETURN(hpke::PrivateKey key, load_private_key(private_key));
  TARNWICK_ASSIGN_OR_RETURN(const Digest id, recipient_id(key.public_key()));
  return OpeningKey(std::move(key), id);
}

core::Result<SecretBytes> HpkeCrypto::unwrap(const OpeningKey& key, const core::RecordContext& context,
                                             const core::SealedRecord& record) const {
  // Unwrap and decrypt can each be called alone, so both repeat the check instead of relying on an
  // earlier call.
  TARNWICK_TRY(check(context, record));
  return unwrap_checked(key, context, record);
}

core::Result<SecretBytes> HpkeCrypto::decrypt(std::span<const std::uint8_t> content_key,
                                              const core::RecordContext& context,
                                              const core::SealedRecord& record) const {
  TARNWICK_TRY(check(context, record));
  return decrypt_checked(content_key, context, record);
}

// Expects a record that has passed check(). The result is the content key, not the content.
core::Result<SecretBytes> HpkeCrypto::unwrap_checked(const OpeningKey& key,
                                                     const core::RecordContext& context,
                                                     const core::SealedRecord& record) const {
  const core::RecipientEnvelope* envelope = nullptr;
  // Matching by id avoids a trial decryption of each envelope. A key that belongs to neither
  // recipient fails here, before any exchange.
  if (record.envelopes[0].recipient_id == key.recipient_id()) {
    envelope = &record.envelopes[0];
  } else if (record.envelopes[1].recipient_id == key.recipient_id()) {
    envelope = &record.envelopes[1];
  } else {
    return fail(K::IntegrityFailed);
  }

  TARNWICK_ASSIGN_OR_RETURN(const Digest bound, binding(record.nonce, record.ciphertext));
  // Role and id come from the envelope itself, but altering either changes the associated data and
  // makes the open below fail.
  const auto aad = envelope_aad(context, bound, envelope->role, envelope->recipient_id);
  TARNWICK_ASSIGN_OR_RETURN(const hpke::ScheduleContext* schedule, schedule_context());
  auto content_key = hpke::open(hpke::kAes256Gcm, key.key_, envelope->encapsulated_key, *schedule, aad,
                                envelope->sealed_key);
  if (!content_key.ok()) {
    return fail(content_key.error() == hpke::HpkeError::InvalidKey ? K::InvalidRecord : K::IntegrityFailed);
  }
  // Authentication proves the bytes were sealed for this envelope, not that they have the length
  // of a record key, so that is tested separately.
  if (content_key->size() != kRecordKeySize) return fail(K::IntegrityFailed);
  return std::move(content_key).value();
}

core::Result<SecretBytes> HpkeCrypto::decrypt_checked(std::span<const std::uint8_t> content_key,
                                                      const core::RecordContext& context,
                                                      const core::SealedRecord& record) {
  // aes_gcm chooses its cipher by key length, so this test keeps a caller's shorter key from
  // selecting another one.
  if (content_key.size() != kRecordKeySize) return fail(K::IntegrityFailed);
  auto plaintext = aes_gcm::open(content_key, record.nonce, context.associated_data(), record.ciphertext);
  // A wrong key, a changed ciphertext and a different context are indistinguishable to the caller,
  // and no plaintext is returned for them.
  if (!plaintext.ok()) return fail(K::IntegrityFailed);
  return std::move(plaintext).value();
}

}  // namespace tarnwick::crypto
