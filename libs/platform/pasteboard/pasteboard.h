// A clipboard as the vault reads and writes it: a change count, items of typed data, an
// access behaviour, complete replacement of the contents, and clearing.
//
// Type names are the ones the core expects ("public.utf8-plain-text", "public.png",
// "org.nspasteboard.ConcealedType", ...); a backend maps its own formats to them. Reads of
// contents that change meanwhile are detected by the caller through the change count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/secret.h"

namespace tarnwick::platform {

// The user's choice about this program's clipboard access (values as the system numbers them).
enum class PasteboardAccessBehavior : std::uint8_t {
  default_behavior = 0,
  ask = 1,
  always_allow = 2,
  always_deny = 3,
};

struct PasteboardEntry {
  std::string type;
  SecretBytes data;
};

struct PasteboardItem {
  std::vector<PasteboardEntry> entries;  // in type order
};

struct PasteboardData {
  enum class State : std::uint8_t {
    ok,
    absent,     // the item is gone, or its provider supplied nothing for the type
    too_large,  // more bytes than the caller's limit; nothing was kept
  };
  State state = State::absent;
  SecretBytes bytes;
};

class Pasteboard {
 public:
  virtual ~Pasteboard() = default;

  // Grows whenever the contents change (this program's own writes included); negative when
  // the clipboard cannot be reached.
  virtual std::int64_t change_count() = 0;
  virtual PasteboardAccessBehavior access_behavior() = 0;
  // The type names of every item, items in clipboard order, each item's types in its order.
  virtual std::vector<std::vector<std::string>> types() = 0;
  virtual std::size_t item_count() = 0;
  // The data of one type of one item; at most `limit` bytes are ever held.
  virtual PasteboardData data(std::size_t item, const std::string& type, std::size_t limit) = 0;
  // Replaces the whole contents with `items`, for this host only (never offered to other
  // devices). False when refused; the contents are then unchanged.
  virtual bool write(std::vector<PasteboardItem> items) = 0;
  // Empties the clipboard. False when refused.
  virtual bool clear() = 0;
};

}  // namespace tarnwick::platform
