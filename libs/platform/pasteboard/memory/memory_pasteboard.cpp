/*
 * Keeps a clipboard in process memory, with contents, counters, switches and hooks all guarded by
 * one mutex. An entry holds a function that yields its bytes, so a listed type can still fail when
 * data() asks for it. Hooks and these functions are copied under the lock and run after it is
 * released, which lets a hook call back into the board.
 */
#include "platform/pasteboard/memory/memory_pasteboard.h"

namespace tarnwick::platform {

void MemoryPasteboard::set_items(std::vector<Item> items) {
  std::lock_guard lock(mutex_);
  items_ = std::move(items);
  // written() therefore reports only a write made since the contents were last set here.
  written_.clear();
  ++change_count_;
}

void MemoryPasteboard::set_text(std::string_view text) {
  set_items({{bytes("public.utf8-plain-text", text)}});
}

MemoryPasteboard::Entry MemoryPasteboard::bytes(std::string type, std::string_view data) {
  SecretBytes copy(data.begin(), data.end());
  // Each call returns a fresh copy, so data() can move the bytes out and the entry still serves
  // the next read.
  return {std::move(type), [copy]() -> std::optional<SecretBytes> { return copy; }};
}

MemoryPasteboard::Entry MemoryPasteboard::failing(std::string type) {
  return {std::move(type), []() -> std::optional<SecretBytes> { return std::nullopt; }};
}

void MemoryPasteboard::set_access_behavior(PasteboardAccessBehavior behavior) {
  std::lock_guard lock(mutex_);
  access_ = behavior;
}

void MemoryPasteboard::set_change_count(std::int64_t count) {
  std::lock_guard lock(mutex_);
  // Leaves the contents alone; later changes count on from here, so 41 becomes 42 at the next
  // write.
  change_count_ = count;
}

void MemoryPasteboard::set_before_read(
    std::function<void(MemoryPasteboard&, std::size_t, const std::string&)> hook) {
  std::lock_guard lock(mutex_);
  before_read_ = std::move(hook);
}

void MemoryPasteboard::set_after_write(std::function<void(MemoryPasteboard&)> hook) {
  std::lock_guard lock(mutex_);
  after_write_ = std::move(hook);
}

void MemoryPasteboard::refuse_writes(bool refuse) {
  std::lock_guard lock(mutex_);
  refuse_writes_ = refuse;
}

void MemoryPasteboard::ignore_clears(bool ignore) {
  std::lock_guard lock(mutex_);
  ignore_clears_ = ignore;
}

std::size_t MemoryPasteboard::data_reads() const {
  std::lock_guard lock(mutex_);
  return data_reads_;
}

std::vector<PasteboardItem> MemoryPasteboard::written() const {
  std::lock_guard lock(mutex_);
  return written_;
}

std::int64_t MemoryPasteboard::change_count() {
  std::lock_guard lock(mutex_);
  return change_count_;
}

PasteboardAccessBehavior MemoryPasteboard::access_behavior() {
  std::lock_guard lock(mutex_);
  return access_;
}

std::vector<std::vector<std::string>> MemoryPasteboard::types() {
  std::lock_guard lock(mutex_);
  std::vector<std::vector<std::string>> out;
  for (const auto& item : items_) {
    auto& names = out.emplace_back();
    for (const auto& entry : item) names.push_back(entry.type);
  }
  return out;
}

std::size_t MemoryPasteboard::item_count() {
  std::lock_guard lock(mutex_);
  return items_.size();
}

PasteboardData MemoryPasteboard::data(std::size_t item, const std::string& type, std::size_t limit) {
  std::function<void(MemoryPasteboard&, std::size_t, const std::string&)> hook;
  {
    std::lock_guard lock(mutex_);
    // Counted before the lookup, so reads that find nothing or fail are included.
    ++data_reads_;
    hook = before_read_;
  }
  // Runs before the lookup, so the read sees what the hook leaves behind: if it empties the board,
  // item 0 is out of range below.
  if (hook) hook(*this, item, type);
  Provider provide;
  {
    std::lock_guard lock(mutex_);
    if (item >= items_.size()) return {};
    for (const auto& entry : items_[item]) {
      if (entry.type == type) {
        provide = entry.provide;
        break;
      }
    }
  }
  if (!provide) return {};
  std::optional<SecretBytes> bytes = provide();
  if (!bytes) return {};
  // A size equal to the limit passes; with a limit of 4, five bytes are reported as too large and
  // none are returned.
  if (bytes->size() > limit) return {PasteboardData::State::too_large, {}};
  return {PasteboardData::State::ok, std::move(*bytes)};
}

bool MemoryPasteboard::write(std::vector<PasteboardItem> items) {
  std::function<void(MemoryPasteboard&)> hook;
  {
    std::lock_guard lock(mutex_);
    // A refused write leaves contents and count as they were and skips the hook.
    if (refuse_writes_) return false;
    items_.clear();
    for (const auto& item : items) {
      auto& stored = items_.emplace_back();
      for (const auto& entry : item.entries) {
        // Copied, because the items themselves are moved into written_ afterwards.
        SecretBytes copy = entry.data;
        stored.push_back({entry.type, [copy]() -> std::optional<SecretBytes> { return copy; }});
      }
    }
    written_ = std::move(items);
    ++change_count_;
    hook = after_write_;
  }
  // The result stays true even if the hook replaces what was just written.
  if (hook) hook(*this);
  return true;
}

bool MemoryPasteboard::clear() {
  std::lock_guard lock(mutex_);
  // Counts even when the clear is ignored, so the change count alone doesn't show that the board
  // is empty.
  ++change_count_;
  if (!ignore_clears_) items_.clear();
  return true;
}

}  // namespace tarnwick::platform
