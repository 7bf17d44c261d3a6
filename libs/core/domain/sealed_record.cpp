/*
 * Builds the bytes that tie a record's encryption to its identity, and checks the shape of a
 * sealed record. Nothing is decrypted: validate looks at version, revision, sizes and recipients,
 * so passing it does not show that the ciphertext is genuine.
 */
#include "core/domain/sealed_record.h"

#include <string_view>

namespace tarnwick::core {

namespace {

using K = VaultError::Kind;

void put_be(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

std::vector<std::uint8_t> RecordContext::associated_data() const {
  constexpr std::string_view kTag = "TarnwickObject";
  std::vector<std::uint8_t> out;
  // 14 text bytes, the zero, 2, 16, 16 and 8 make 57.
  out.reserve(kAssociatedDataSize);
  out.insert(out.end(), kTag.begin(), kTag.end());
  out.push_back(0);
  put_be(out, format_version, 2);
  out.insert(out.end(), vault_id.begin(), vault_id.end());
  out.insert(out.end(), object_id.begin(), object_id.end());
  put_be(out, revision, 8);
  return out;
}

Result<void> SealedRecord::validate() const {
  if (format_version != 0) return fail(K::UnsupportedVersion);
  if (revision == 0) return fail(K::InvalidRecord);
  if (ciphertext.size() > kMaxCiphertextSize) return fail(K::RecordTooLarge);
  // Exactly 16 bytes passes: a tag over an empty plaintext.
  if (ciphertext.size() < kTagSize) return fail(K::InvalidRecord);
  if (envelopes[0].role != RecipientRole::Device || envelopes[1].role != RecipientRole::Recovery) {
    return fail(K::InvalidRecord);
  }
  if (envelopes[0].recipient_id == envelopes[1].recipient_id) return fail(K::InvalidRecord);
  if (envelopes[0].sealed_key.size() != kSealedKeySize || envelopes[1].sealed_key.size() != kSealedKeySize) {
    return fail(K::InvalidRecord);
  }
  return {};
}

}  // namespace tarnwick::core
