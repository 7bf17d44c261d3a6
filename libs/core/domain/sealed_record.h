// The identity of a stored record and its encrypted form.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/domain/identifiers.h"
#include "core/domain/vault_error.h"

namespace tarnwick::core {

struct RecordContext {
  VaultId vault_id{};
  ObjectId object_id{};
  std::uint64_t revision = 0;        // never 0 for a stored record
  std::uint16_t format_version = 0;  // only 0 exists

  static constexpr std::size_t kAssociatedDataSize = 57;

  // The 57 bytes bound into every encryption of the record, so a sealed record cannot move to
  // another vault, object or revision: "TarnwickObject" 00 | format_version u16 | vault_id |
  // object_id | revision u64 (big-endian). Performs no check on the context.
  std::vector<std::uint8_t> associated_data() const;

  friend bool operator==(const RecordContext&, const RecordContext&) = default;
};

// Stored by the repository as Device 1, Recovery 2.
enum class RecipientRole : std::uint8_t { Device = 0, Recovery = 1 };

// One recipient's copy of the record key.
struct RecipientEnvelope {
  RecipientRole role = RecipientRole::Device;
  std::array<std::uint8_t, 32> recipient_id{};  // fingerprint of the recipient public key
  std::array<std::uint8_t, 32> encapsulated_key{};
  std::vector<std::uint8_t> sealed_key;  // 32-byte record key + 16-byte tag when valid

  friend bool operator==(const RecipientEnvelope&, const RecipientEnvelope&) = default;
};

// Holds no secret (everything in it is public or encrypted), so it is an ordinary value.
struct SealedRecord {
  static constexpr std::size_t kTagSize = 16;
  static constexpr std::size_t kSealedKeySize = 48;
  static constexpr std::size_t kMaxCiphertextSize = 32 * 1024 * 1024 + kTagSize;

  VaultId vault_id{};
  ObjectId object_id{};
  std::uint64_t revision = 0;
  std::uint16_t format_version = 0;
  std::array<std::uint8_t, 12> nonce{};
  std::vector<std::uint8_t> ciphertext;  // encrypted plaintext record + 16-byte tag
  // Index 0 the device recipient, index 1 the recovery recipient.
  std::array<RecipientEnvelope, 2> envelopes{};

  RecordContext context() const { return {vault_id, object_id, revision, format_version}; }

  // The structural check run before a record is stored, returned, sealed or opened. First
  // failure in this order: format_version not 0 (UnsupportedVersion); revision 0
  // (InvalidRecord); ciphertext over 32 MiB + 16 (RecordTooLarge) or under 16 bytes
  // (InvalidRecord); envelopes not Device then Recovery, equal recipient ids, or a sealed key
  // other than 48 bytes (InvalidRecord).
  Result<void> validate() const;

  friend bool operator==(const SealedRecord&, const SealedRecord&) = default;
};

}  // namespace tarnwick::core
