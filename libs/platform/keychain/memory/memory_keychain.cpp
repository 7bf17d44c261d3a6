/*
 * Keeps keychain items in an ordered map and answers the lookup, read, add and remove calls from
 * it, with one mutex around each operation. A call is logged before a scripted failure is applied,
 * so a failed call still appears in the log. Lookup hands out references that carry a handle
 * number, and read and erase search the map again by that number, so a reference to an erased item
 * finds nothing. Failures of find and read last until reset, while those of store and erase fire
 * once.
 */
#include "platform/keychain/memory/memory_keychain.h"

namespace tarnwick::platform {

namespace {

// Zero means disarmed. Started at 2, the first call leaves 1 and answers false, the second reaches
// 0 and answers true, and later calls see 0 and answer false.
bool fires(std::size_t& countdown) {
  if (countdown == 0) return false;
  return --countdown == 0;
}

// Holds a number and not an iterator or pointer, so it may outlive the map entry it was made for.
struct Numbered final : Keychain::ItemRef {
  explicit Numbered(std::uint64_t n) : number(n) {}
  std::uint64_t number;
};

}  // namespace

void MemoryKeychain::fail_store(std::size_t nth, KeychainStatus status) {
  std::lock_guard lock(mutex_);
  store_countdown_ = nth;
  store_failure_ = status;
}

void MemoryKeychain::fail_erase(std::size_t nth, KeychainStatus status) {
  std::lock_guard lock(mutex_);
  erase_countdown_ = nth;
  erase_failure_ = status;
}

void MemoryKeychain::fail_find(KeychainStatus status) {
  std::lock_guard lock(mutex_);
  find_failure_ = status;
}

void MemoryKeychain::fail_read(KeychainStatus status) {
  std::lock_guard lock(mutex_);
  read_failure_ = status;
}

std::vector<MemoryKeychain::Record> MemoryKeychain::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void MemoryKeychain::clear_calls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

std::vector<MemoryKeychain::Entry> MemoryKeychain::entries() const {
  std::lock_guard lock(mutex_);
  std::vector<Entry> out;
  for (const auto& [handle, entry] : items_) out.push_back(entry);
  return out;
}

KeychainResult<std::vector<Keychain::StoredItem>> MemoryKeychain::find(const KeychainQuery& query) {
  std::lock_guard lock(mutex_);
  calls_.push_back({Call::find, query.service, query.account.value_or("")});
  if (find_failure_ != keychain_status::success) return err(find_failure_);
  std::vector<StoredItem> found;
  for (const auto& [handle, entry] : items_) {
    if (entry.attributes.service != query.service) continue;
    if (query.account && entry.attributes.account != *query.account) continue;
    found.push_back({entry.attributes, std::make_unique<Numbered>(handle)});
  }
  return found;
}

KeychainResult<SecretBytes> MemoryKeychain::read(const ItemRef& item, Interaction) {
  std::lock_guard lock(mutex_);
  // The cast is unchecked, so the reference must be one made by find() of this class.
  const auto it = items_.find(static_cast<const Numbered&>(item).number);
  calls_.push_back({Call::read, it == items_.end() ? "" : it->second.attributes.service,
                    it == items_.end() ? "" : it->second.attributes.account});
  if (read_failure_ != keychain_status::success) return err(read_failure_);
  if (it == items_.end()) return err(keychain_status::item_not_found);
  return SecretBytes(it->second.data.view());
}

KeychainStatus MemoryKeychain::store(const KeychainAttributes& attributes,
                                     std::span<const std::uint8_t> data) {
  std::lock_guard lock(mutex_);
  calls_.push_back({Call::store, attributes.service, attributes.account});
  if (fires(store_countdown_)) return store_failure_;
  // Duplicates are not looked for: a second item with the same service and account gets its own
  // handle, and find() then returns both.
  items_.emplace(next_handle_++, Entry{attributes, SecretBytes(data)});
  return keychain_status::success;
}

KeychainStatus MemoryKeychain::erase(const ItemRef& item) {
  std::lock_guard lock(mutex_);
  const auto it = items_.find(static_cast<const Numbered&>(item).number);
  calls_.push_back({Call::erase, it == items_.end() ? "" : it->second.attributes.service,
                    it == items_.end() ? "" : it->second.attributes.account});
  // The countdown runs before the missing-item check, so erasing an item that is gone still counts
  // toward the n-th erase.
  if (fires(erase_countdown_)) return erase_failure_;
  if (it == items_.end()) return keychain_status::item_not_found;
  items_.erase(it);
  return keychain_status::success;
}

}  // namespace tarnwick::platform
