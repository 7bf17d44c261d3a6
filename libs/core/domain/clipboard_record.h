// One clipboard snapshot in memory, and its plaintext byte format.
//
// Layout (big-endian, no padding): "TarnwickClipboard" 00 00 | timestamp u64 | item count u16 |
// per item: representation count u16 | per representation: namespace u8 (value + 1) |
// name length u16 | name | data length u32 | data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/secret.h"
#include "core/domain/vault_error.h"

namespace tarnwick::core {

// Where a format name comes from. Stored in the record format as value + 1.
enum class ClipboardNamespace : std::uint8_t {
  MacosPasteboard = 0,
  WindowsStandard = 1,
  WindowsRegistered = 2,
  X11Target = 3,
  WaylandMime = 4,
};

// The value's name, e.g. "MacosPasteboard" (its debug form).
std::string_view to_string(ClipboardNamespace ns) noexcept;

struct ClipboardFormat {
  std::string name;  // UTF-8, 1 to 1024 bytes, no NUL
  // Trailing underscore only because `namespace` is a C++ keyword.
  ClipboardNamespace namespace_ = ClipboardNamespace::MacosPasteboard;

  friend bool operator==(const ClipboardFormat&, const ClipboardFormat&) = default;
};

struct ClipboardRepresentation {
  ClipboardFormat format;
  SecretBytes data;  // clipboard content: wiped whenever the representation goes away

  friend bool operator==(const ClipboardRepresentation&, const ClipboardRepresentation&) = default;
};

struct ClipboardItem {
  std::vector<ClipboardRepresentation> representations;  // pasteboard order

  friend bool operator==(const ClipboardItem&, const ClipboardItem&) = default;
};

// One representation of an encoded record, its bytes borrowed from the encoding.
struct RepresentationView {
  std::size_t item = 0;  // index of its item
  std::string_view name;
  ClipboardNamespace namespace_ = ClipboardNamespace::MacosPasteboard;
  std::span<const std::uint8_t> data;
};

struct ClipboardRecord {
  std::vector<ClipboardItem> items;  // pasteboard order
  std::uint64_t timestamp = 0;       // milliseconds since the Unix epoch

  // The plaintext record format, in an output allocated once at its exact size. Errors:
  // InvalidClipboard (no items, an item without representations, an empty, NUL-holding,
  // non-UTF-8 or repeated format name), RecordTooLarge (over 256 items, over 128 formats in an
  // item, a name over 1024 bytes, format descriptors over 1 MiB, or over 32 MiB encoded).
  Result<SecretBytes> encode() const;

  // Parses the plaintext record format strictly; the input is not modified. Errors:
  // RecordTooLarge (input over 32 MiB, descriptors over 1 MiB), UnsupportedVersion (wrong
  // 19-byte header, namespace byte outside 1..5), InvalidClipboard (anything else malformed).
  static Result<ClipboardRecord> decode(std::span<const std::uint8_t> bytes);
  // Walks the representations of an encoded record in order without copying them, with decode's
  // checks and errors: a walk that `visit` does not stop (by answering false) succeeds exactly
  // when decode does.
  static Result<void> visit(std::span<const std::uint8_t> bytes,
                            const std::function<bool(const RepresentationView&)>& visit);

  friend bool operator==(const ClipboardRecord&, const ClipboardRecord&) = default;
};

namespace clipboard {

inline constexpr std::string_view kMagic = "TarnwickClipboard";
inline constexpr std::size_t kHeaderSize = 19;  // magic + two zero bytes
inline constexpr std::size_t kFixedSize = 29;   // header + timestamp + item count
inline constexpr std::size_t kMaxItems = 256;
inline constexpr std::size_t kMaxRepresentationsPerItem = 128;
inline constexpr std::size_t kMaxFormatNameBytes = 1024;
// Namespace byte + name length + data length, counted into the descriptor total per representation.
inline constexpr std::size_t kRepresentationOverhead = 7;
inline constexpr std::size_t kMaxDescriptorBytes = 1024 * 1024;
inline constexpr std::size_t kMaxEncodedBytes = 32 * 1024 * 1024;

// Checks the formats the pasteboard reports (one list per item) before any byte is read, with
// the limits and errors of ClipboardRecord::encode. No items at all is valid here.
Result<void> validate_formats(const std::vector<std::vector<ClipboardFormat>>& items);

}  // namespace clipboard

}  // namespace tarnwick::core

template <>
struct std::hash<tarnwick::core::ClipboardFormat> {
  std::size_t operator()(const tarnwick::core::ClipboardFormat& f) const noexcept {
    const std::size_t h = std::hash<std::string_view>{}(f.name);
    return h ^ (static_cast<std::size_t>(f.namespace_) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  }
};
