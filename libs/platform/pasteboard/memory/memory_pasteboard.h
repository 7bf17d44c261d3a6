// An in-memory clipboard for tests and harnesses: items whose data may come from a lazy
// provider that can fail, a hook that runs before every data read (to change the contents
// mid-read) and one after every write, a settable access behaviour, refusals to inject, and
// a record of reads.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/pasteboard/pasteboard.h"

namespace tarnwick::platform {

class MemoryPasteboard final : public Pasteboard {
 public:
  // Supplies one type's bytes on demand; nullopt when the provider fails.
  using Provider = std::function<std::optional<SecretBytes>()>;
  struct Entry {
    std::string type;
    Provider provide;
  };
  using Item = std::vector<Entry>;

  explicit MemoryPasteboard(std::string name = "general") : name_(std::move(name)) {}

  const std::string& name() const noexcept { return name_; }

  // Replaces the contents as another program would, advancing the change count.
  void set_items(std::vector<Item> items);
  void set_text(std::string_view text);
  static Entry bytes(std::string type, std::string_view data);
  static Entry failing(std::string type);

  void set_access_behavior(PasteboardAccessBehavior behavior);
  void set_change_count(std::int64_t count);
  // Runs before every data read, outside the board's lock, so it may change the board.
  void set_before_read(
      std::function<void(MemoryPasteboard&, std::size_t item, const std::string& type)> hook);
  // Runs after every accepted write, outside the board's lock.
  void set_after_write(std::function<void(MemoryPasteboard&)> hook);
  void refuse_writes(bool refuse);
  // Makes clear() report success but leave the items, as a board that will not empty.
  void ignore_clears(bool ignore);

  std::size_t data_reads() const;
  // The items last written through write(), as written.
  std::vector<PasteboardItem> written() const;

  std::int64_t change_count() override;
  PasteboardAccessBehavior access_behavior() override;
  std::vector<std::vector<std::string>> types() override;
  std::size_t item_count() override;
  PasteboardData data(std::size_t item, const std::string& type, std::size_t limit) override;
  bool write(std::vector<PasteboardItem> items) override;
  bool clear() override;

 private:
  const std::string name_;
  mutable std::mutex mutex_;
  std::vector<Item> items_;
  std::vector<PasteboardItem> written_;
  std::int64_t change_count_ = 0;
  PasteboardAccessBehavior access_ = PasteboardAccessBehavior::default_behavior;
  std::function<void(MemoryPasteboard&, std::size_t, const std::string&)> before_read_;
  std::function<void(MemoryPasteboard&)> after_write_;
  bool refuse_writes_ = false;
  bool ignore_clears_ = false;
  std::size_t data_reads_ = 0;
};

}  // namespace tarnwick::platform
