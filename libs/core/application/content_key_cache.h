// The content keys of the records an unlocked session has opened.
//
// Unwrapping a record's content key costs an X25519 exchange; with the key kept, opening the
// record again is one AES-GCM pass. Only keys are kept, never plaintext, all in one wiping
// buffer. An entry serves only the sealed form it was unwrapped from (the nonce and both
// envelopes, byte for byte): a record stored again under the same context with other bytes
// misses and is opened in full. The session that owns the cache wipes it whenever it stops
// being unlocked; not safe for concurrent use (the session's owner serialises it).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "common/secret.h"
#include "core/domain/sealed_record.h"

namespace tarnwick::core {

class ContentKeyCache {
 public:
  static constexpr std::size_t kKeySize = 32;
  // More than one search reads (5,000 records); past it the oldest entry makes room.
  static constexpr std::size_t kCapacity = 8192;

  ContentKeyCache() = default;
  ContentKeyCache(ContentKeyCache&&) noexcept = default;
  ContentKeyCache& operator=(ContentKeyCache&&) noexcept = default;
  ContentKeyCache(const ContentKeyCache&) = delete;
  ContentKeyCache& operator=(const ContentKeyCache&) = delete;

  // The key kept for this sealed record, valid until the cache next changes.
  std::optional<std::span<const std::uint8_t>> find(const SealedRecord& record) const;
  // Keeps the key that opened this sealed record (replacing any key kept for its context).
  // A key that is not 32 bytes, or a record whose shape `validate` refuses, is not kept.
  void insert(const SealedRecord& record, std::span<const std::uint8_t> key);
  // Whether detection fired on the record, when its assessment with masking on and this
  // personal-data switch withheld nothing: kept beside the key (never any of the record's text)
  // so that searching again need not run detection over the same text. Only for the sealed
  // form the key was kept for, and only while the key is kept.
  std::optional<bool> sensitive(const SealedRecord& record, bool personal_data) const;
  void keep_sensitive(const SealedRecord& record, bool personal_data, bool sensitive);
  // Wipes the key of a record (a deleted record keeps nothing behind).
  void erase(const RecordContext& context) noexcept;
  // Wipes every key and releases the buffer.
  void clear() noexcept;

  std::size_t size() const noexcept { return index_.size(); }

 private:
  // Nonce, then per envelope: role, recipient id, encapsulated key, sealed key.
  using Sealing = std::array<std::uint8_t, 12 + 2 * (1 + 32 + 32 + SealedRecord::kSealedKeySize)>;
  static std::optional<Sealing> sealing_of(const SealedRecord& record);

  struct ContextHash {
    std::size_t operator()(const RecordContext& context) const noexcept;
  };
  struct Entry {
    RecordContext context;
    Sealing sealing{};
    bool used = false;
    std::array<std::optional<bool>, 2> sensitive{};  // by the personal-data switch
  };

  // The slot of the key kept for this sealed record.
  std::optional<std::size_t> slot_of(const SealedRecord& record) const;

  std::span<std::uint8_t> key_slot(std::size_t slot) noexcept;
  void free_slot(std::size_t slot) noexcept;

  SecretBytes keys_;            // kCapacity slots of 32 bytes, made on first insert
  std::vector<Entry> entries_;  // one per slot
  std::unordered_map<RecordContext, std::size_t, ContextHash> index_;
  std::size_t next_ = 0;  // the slot the next insert takes (the oldest once full)
};

}  // namespace tarnwick::core
