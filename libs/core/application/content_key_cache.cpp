/*
 * Keeps content keys in fixed slots of one secret buffer, with a parallel entry per slot and an
 * index from record context to slot. A lookup goes through the index and then compares the whole
 * sealing, so a context alone never yields a key. Inserting fills new slots until the capacity is
 * reached, then reuses them in a circle. Index, entries and key bytes must change together, which
 * is why the public calls hold the mutex throughout their access to them.
 */
#include "core/application/content_key_cache.h"

#include <algorithm>
#include <cstring>

namespace tarnwick::core {

ContentKey::ContentKey(std::span<const std::uint8_t, kSize> bytes) noexcept {
  std::copy(bytes.begin(), bytes.end(), bytes_.begin());
}

ContentKey::~ContentKey() { secure_wipe(bytes_.data(), bytes_.size()); }

std::size_t ContentKeyCache::ContextHash::operator()(const RecordContext& context) const noexcept {
  // Object ids are random: their first bytes spread the entries well enough.
  std::uint64_t h = 0;
  std::memcpy(&h, context.object_id.data(), sizeof h);
  // Mixing in the revision sets apart the hashes of two revisions of one object, whose id bytes
  // are the same.
  return static_cast<std::size_t>(h ^ context.revision);
}

// Flattens the record into the fixed layout that slot_of walks. The array has room for two
// envelopes, so insert runs validate before calling this.
std::optional<ContentKeyCache::Sealing> ContentKeyCache::sealing_of(const SealedRecord& record) {
  Sealing out{};
  auto at = std::copy(record.nonce.begin(), record.nonce.end(), out.begin());
  for (const RecipientEnvelope& envelope : record.envelopes) {
    if (envelope.sealed_key.size() != SealedRecord::kSealedKeySize) return std::nullopt;
    *at++ = static_cast<std::uint8_t>(envelope.role);
    at = std::copy(envelope.recipient_id.begin(), envelope.recipient_id.end(), at);
    at = std::copy(envelope.encapsulated_key.begin(), envelope.encapsulated_key.end(), at);
    at = std::copy(envelope.sealed_key.begin(), envelope.sealed_key.end(), at);
  }
  return out;
}

// Slot 3, for example, covers bytes 96 to 127.
std::span<std::uint8_t> ContentKeyCache::key_slot(std::size_t slot) noexcept {
  return std::span(keys_.data() + slot * kKeySize, kKeySize);
}

// Leaves the index alone: the caller holds the lock and must remove the slot's mapping itself.
void ContentKeyCache::free_slot(std::size_t slot) noexcept {
  secure_wipe(key_slot(slot).data(), kKeySize);
  entries_[slot].used = false;
  entries_[slot].sensitive = {};
}

std::optional<std::size_t> ContentKeyCache::slot_of(const SealedRecord& record) const {
  const auto it = index_.find(record.context());
  if (it == index_.end()) return std::nullopt;
  // The kept sealing compared in place, piece by piece, in sealing_of's layout.
  const Sealing& kept = entries_[it->second].sealing;
  const std::uint8_t* at = kept.data();
  auto same = [&](std::span<const std::uint8_t> piece) {
    const bool equal = std::equal(piece.begin(), piece.end(), at);
    // Advances even on a mismatch, but the callers return at the first one, so the position is not
    // used again.
    at += piece.size();
    return equal;
  };
  if (!same(record.nonce)) return std::nullopt;
  for (const RecipientEnvelope& envelope : record.envelopes) {
    if (envelope.sealed_key.size() != SealedRecord::kSealedKeySize) return std::nullopt;
    if (*at++ != static_cast<std::uint8_t>(envelope.role) || !same(envelope.recipient_id) ||
        !same(envelope.encapsulated_key) || !same(envelope.sealed_key)) {
      return std::nullopt;
    }
  }
  return it->second;
}

std::optional<ContentKey> ContentKeyCache::find(const SealedRecord& record) const {
  std::lock_guard lock(mutex_);
  const std::optional<std::size_t> slot = slot_of(record);
  if (!slot) return std::nullopt;
  return ContentKey(std::span<const std::uint8_t, kKeySize>(keys_.data() + *slot * kKeySize, kKeySize));
}

// Empty both when the record misses and when nothing was noted for this switch setting.
std::optional<bool> ContentKeyCache::sensitive(const SealedRecord& record, bool personal_data) const {
  std::lock_guard lock(mutex_);
  const std::optional<std::size_t> slot = slot_of(record);
  if (!slot) return std::nullopt;
  return entries_[*slot].sensitive[personal_data ? 1 : 0];
}

// Does nothing if the key has gone meanwhile, so a finding never outlives its key.
void ContentKeyCache::keep_sensitive(const SealedRecord& record, bool personal_data, bool sensitive) {
  std::lock_guard lock(mutex_);
  if (const std::optional<std::size_t> slot = slot_of(record))
    entries_[*slot].sensitive[personal_data ? 1 : 0] = sensitive;
}

void ContentKeyCache::insert(const SealedRecord& record, std::span<const std::uint8_t> key) {
  if (key.size() != kKeySize || !record.validate().ok()) return;
  const std::optional<Sealing> sealing = sealing_of(record);
  if (!sealing) return;
  std::lock_guard lock(mutex_);
  // Tested under the same lock that stores the key, so a close cannot slip in between.
  if (closed_) return;
  if (keys_.empty()) {
    keys_ = SecretBytes(kCapacity * kKeySize);
    entries_.reserve(kCapacity);
  }

  const RecordContext context = record.context();
  std::size_t slot = 0;
  if (const auto it = index_.find(context); it != index_.end()) {
    // Reusing the slot keeps one key per context; its place in the eviction circle does not
    // change.
    slot = it->second;
  } else {
    if (entries_.size() < kCapacity) {
      slot = entries_.size();
      entries_.emplace_back();
    } else {
      slot = next_;
      next_ = (next_ + 1) % kCapacity;
      // A slot freed by erase still carries its old context, which may since have been inserted in
      // another slot; removing that mapping here would lose the live key.
      if (entries_[slot].used) {
        index_.erase(entries_[slot].context);
        free_slot(slot);
      }
    }
    index_.emplace(context, slot);
  }
  Entry& entry = entries_[slot];
  // What was found under another key or sealing says nothing of this one.
  if (!entry.used || entry.sealing != *sealing) entry.sensitive = {};
  entry.context = context;
  entry.sealing = *sealing;
  entry.used = true;
  std::copy(key.begin(), key.end(), key_slot(slot).begin());
}

// The freed slot is not refilled at once: inserts append until capacity, then reach it when the
// circle comes round.
void ContentKeyCache::erase(const RecordContext& context) noexcept {
  std::lock_guard lock(mutex_);
  const auto it = index_.find(context);
  if (it == index_.end()) return;
  free_slot(it->second);
  index_.erase(it);
}

void ContentKeyCache::clear() noexcept {
  std::lock_guard lock(mutex_);
  clear_locked();
}

void ContentKeyCache::close() noexcept {
  std::lock_guard lock(mutex_);
  // Set in the same locked step as the wipe, so no insert can land after it.
  closed_ = true;
  clear_locked();
}

void ContentKeyCache::open() noexcept {
  std::lock_guard lock(mutex_);
  closed_ = false;
}

// Counts the index, since entries_ also holds slots freed by erase.
std::size_t ContentKeyCache::size() const noexcept {
  std::lock_guard lock(mutex_);
  return index_.size();
}

// The caller must hold the mutex, which is not recursive.
void ContentKeyCache::clear_locked() noexcept {
  keys_.wipe();
  // Swapping with an empty vector gives the memory back, which clear() would not.
  std::vector<Entry>().swap(entries_);
  decltype(index_)().swap(index_);
  next_ = 0;
}

}  // namespace tarnwick::core
