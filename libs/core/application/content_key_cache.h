// The content keys of the records an unlocked session has opened.
//
// Unwrapping a record's content key costs an X25519 exchange; with the key kept, opening the
// record again is one AES-GCM pass. Only keys are kept, never plaintext, all in one wiping
// buffer. An entry serves only the sealed form it was unwrapped from (the nonce and both
// envelopes, byte for byte): a record stored again under the same context with other bytes
// misses and is opened in full. The session that owns the cache wipes it whenever it stops
// being unlocked.
//
// Safe for concurrent use: a lock wipes (closes) the cache from its own thread while a read
// under the session's owner may still be using it, so every call takes the cache's own small
// lock, and a key found is handed out as a copy that no wipe can pull away.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "common/secret.h"
#include "core/domain/sealed_record.h"

namespace tarnwick::core {

// A content key copied out of the cache; wiped when it goes.
class ContentKey {
 public:
  static constexpr std::size_t kSize = 32;

  explicit ContentKey(std::span<const std::uint8_t, kSize> bytes) noexcept;
  ContentKey(const ContentKey& other) noexcept : bytes_(other.bytes_) {}
  ContentKey& operator=(const ContentKey&) = delete;
  ~ContentKey();

  std::span<const std::uint8_t> view() const noexcept { return bytes_; }
  operator std::span<const std::uint8_t>() const noexcept { return bytes_; }  // NOLINT: used as key bytes

 private:
  std::array<std::uint8_t, kSize> bytes_;
};

class ContentKeyCache {
 public:
  static constexpr std::size_t kKeySize = ContentKey::kSize;
  // More than one search reads (5,000 records); past it the oldest entry makes room.
  static constexpr std::size_t kCapacity = 8192;

  ContentKeyCache() = default;
  ContentKeyCache(const ContentKeyCache&) = delete;
  ContentKeyCache& operator=(const ContentKeyCache&) = delete;

  // A copy of the key kept for this sealed record.
  std::optional<ContentKey> find(const SealedRecord& record) const;
  // Keeps the key that opened this sealed record (replacing any key kept for its context).
  // A key that is not 32 bytes, or a record whose shape `validate` refuses, is not kept; nor
  // is any key while the cache is closed.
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
  // Wipes every key and keeps no new one until `open`: a lock has begun, and a read still
  // running must not leave a key behind it.
  void close() noexcept;
  void open() noexcept;

  std::size_t size() const noexcept;

 private:
  void clear_locked() noexcept;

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

  mutable std::mutex mutex_;
  bool closed_ = false;
  SecretBytes keys_;            // kCapacity slots of 32 bytes, made on first insert
  std::vector<Entry> entries_;  // one per slot
  std::unordered_map<RecordContext, std::size_t, ContextHash> index_;
  std::size_t next_ = 0;  // the slot the next insert takes (the oldest once full)
};

}  // namespace tarnwick::core
