#include "core/domain/clipboard_record.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_set>
#include <utility>

#include "common/utf8.h"

namespace tarnwick::core {

namespace {

using K = VaultError::Kind;
using namespace clipboard;

constexpr std::array<std::string_view, 5> kNamespaceNames = {"MacosPasteboard", "WindowsStandard",
                                                             "WindowsRegistered", "X11Target", "WaylandMime"};

struct FormatKey {
  std::string_view name;
  ClipboardNamespace ns;
  bool operator==(const FormatKey&) const = default;
};

struct FormatKeyHash {
  std::size_t operator()(const FormatKey& k) const noexcept {
    return std::hash<std::string_view>{}(k.name) * 31 + static_cast<std::size_t>(k.ns);
  }
};

// The format checks shared by validate_formats and encode, in their fixed order. The names
// it has seen are views into the caller's formats, which outlive it.
class FormatChecker {
 public:
  Result<void> begin_item(std::size_t index) {
    if (index >= kMaxItems) return fail(K::RecordTooLarge);
    seen_.clear();
    return {};
  }

  Result<void> add(std::string_view name, ClipboardNamespace ns) {
    if (name.size() > kMaxFormatNameBytes) return fail(K::RecordTooLarge);
    if (name.empty()) return fail(K::InvalidClipboard);
    // A name that is not UTF-8 is refused here too, not only when decoding: a stored record
    // that decode refuses would make every later history search fail.
    if (name.find('\0') != std::string_view::npos || !utf8::is_valid(name)) return fail(K::InvalidClipboard);
    if (!seen_.insert(FormatKey{name, ns}).second) return fail(K::InvalidClipboard);
    if (seen_.size() > kMaxRepresentationsPerItem) return fail(K::RecordTooLarge);
    descriptor_total_ += name.size() + kRepresentationOverhead;
    if (descriptor_total_ > kMaxDescriptorBytes) return fail(K::RecordTooLarge);
    return {};
  }

  Result<void> end_item() const {
    if (seen_.empty()) return fail(K::InvalidClipboard);
    return {};
  }

 private:
  std::unordered_set<FormatKey, FormatKeyHash> seen_;
  std::size_t descriptor_total_ = 0;
};

bool checked_add(std::size_t& total, std::size_t n) {
  if (total > SIZE_MAX - n) return false;
  total += n;
  return true;
}

class Writer {
 public:
  explicit Writer(std::uint8_t* out) : p_(out) {}
  void bytes(const void* data, std::size_t n) {
    if (n != 0) std::memcpy(p_, data, n);
    p_ += n;
  }
  void u8(std::uint8_t v) { *p_++ = v; }
  void u16(std::uint16_t v) { be(v, 2); }
  void u32(std::uint32_t v) { be(v, 4); }
  void u64(std::uint64_t v) { be(v, 8); }

 private:
  void be(std::uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) *p_++ = static_cast<std::uint8_t>(v >> (8 * i));
  }
  std::uint8_t* p_;
};

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> in) : in_(in) {}
  std::size_t remaining() const { return in_.size() - pos_; }
  // Callers check remaining() first.
  std::uint8_t u8() { return in_[pos_++]; }
  std::uint16_t u16() { return static_cast<std::uint16_t>(be(2)); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(be(4)); }
  std::uint64_t u64() { return be(8); }
  std::span<const std::uint8_t> take(std::size_t n) {
    auto s = in_.subspan(pos_, n);
    pos_ += n;
    return s;
  }

 private:
  std::uint64_t be(int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | in_[pos_++];
    return v;
  }
  std::span<const std::uint8_t> in_;
  std::size_t pos_ = 0;
};

std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::string_view to_string(ClipboardNamespace ns) noexcept {
  const auto index = static_cast<std::size_t>(ns);
  return index < kNamespaceNames.size() ? kNamespaceNames[index] : std::string_view("Unknown");
}

namespace clipboard {

Result<void> validate_formats(const std::vector<std::vector<ClipboardFormat>>& items) {
  FormatChecker checker;
  for (std::size_t i = 0; i < items.size(); ++i) {
    TARNWICK_TRY(checker.begin_item(i));
    for (const ClipboardFormat& format : items[i]) TARNWICK_TRY(checker.add(format.name, format.namespace_));
    TARNWICK_TRY(checker.end_item());
  }
  return {};
}

}  // namespace clipboard

Result<SecretBytes> ClipboardRecord::encode() const {
  if (items.empty()) return fail(K::InvalidClipboard);
  FormatChecker checker;
  for (std::size_t i = 0; i < items.size(); ++i) {
    TARNWICK_TRY(checker.begin_item(i));
    for (const ClipboardRepresentation& rep : items[i].representations) {
      TARNWICK_TRY(checker.add(rep.format.name, rep.format.namespace_));
    }
    TARNWICK_TRY(checker.end_item());
  }

  std::size_t size = kFixedSize;
  for (const ClipboardItem& item : items) {
    bool fits = checked_add(size, 2);
    for (const ClipboardRepresentation& rep : item.representations) {
      fits = fits && checked_add(size, kRepresentationOverhead) &&
             checked_add(size, rep.format.name.size()) && checked_add(size, rep.data.size());
    }
    if (!fits || size > kMaxEncodedBytes) return fail(K::RecordTooLarge);
  }

  // Every count and length below fits its field: the checks above bound them all.
  SecretBytes out(size);
  Writer w(out.data());
  w.bytes(kMagic.data(), kMagic.size());
  w.u16(0);
  w.u64(timestamp);
  w.u16(static_cast<std::uint16_t>(items.size()));
  for (const ClipboardItem& item : items) {
    w.u16(static_cast<std::uint16_t>(item.representations.size()));
    for (const ClipboardRepresentation& rep : item.representations) {
      w.u8(static_cast<std::uint8_t>(static_cast<std::uint8_t>(rep.format.namespace_) + 1));
      w.u16(static_cast<std::uint16_t>(rep.format.name.size()));
      w.bytes(rep.format.name.data(), rep.format.name.size());
      w.u32(static_cast<std::uint32_t>(rep.data.size()));
      w.bytes(rep.data.data(), rep.data.size());
    }
  }
  return out;
}

namespace {

// Parses the plaintext record format strictly, telling `item(count)` before each item's
// representations and `representation(view)` for each, their bytes borrowed from `bytes`.
// `representation` answers false to stop early (the rest is then left unchecked).
template <typename Item, typename Representation>
Result<std::uint64_t> parse(std::span<const std::uint8_t> bytes, Item&& item,
                            Representation&& representation) {
  if (bytes.size() > kMaxEncodedBytes) return fail(K::RecordTooLarge);
  if (bytes.size() < kHeaderSize) return fail(K::InvalidClipboard);
  if (as_text(bytes.first(kMagic.size())) != kMagic || bytes[17] != 0 || bytes[18] != 0) {
    return fail(K::UnsupportedVersion);
  }
  if (bytes.size() < kFixedSize) return fail(K::InvalidClipboard);

  Reader r(bytes.subspan(kHeaderSize));
  const std::uint64_t timestamp = r.u64();
  const std::size_t item_count = r.u16();
  if (item_count < 1 || item_count > kMaxItems) return fail(K::InvalidClipboard);

  std::size_t descriptor_total = 0;
  std::vector<std::pair<ClipboardNamespace, std::string_view>> names;  // of the item being read
  for (std::size_t i = 0; i < item_count; ++i) {
    if (r.remaining() < 2) return fail(K::InvalidClipboard);
    const std::size_t rep_count = r.u16();
    if (rep_count < 1 || rep_count > kMaxRepresentationsPerItem) return fail(K::InvalidClipboard);
    item(rep_count);
    names.clear();
    for (std::size_t j = 0; j < rep_count; ++j) {
      if (r.remaining() < 1) return fail(K::InvalidClipboard);
      const std::uint8_t stored_ns = r.u8();
      if (stored_ns < 1 || stored_ns > kNamespaceNames.size()) return fail(K::UnsupportedVersion);
      const auto ns = static_cast<ClipboardNamespace>(stored_ns - 1);
      if (r.remaining() < 2) return fail(K::InvalidClipboard);
      const std::size_t name_length = r.u16();
      if (name_length < 1 || name_length > kMaxFormatNameBytes) return fail(K::InvalidClipboard);
      descriptor_total += name_length + kRepresentationOverhead;
      if (descriptor_total > kMaxDescriptorBytes) return fail(K::RecordTooLarge);
      if (r.remaining() < name_length) return fail(K::InvalidClipboard);
      const std::string_view name = as_text(r.take(name_length));
      if (!utf8::is_valid(name) || name.find('\0') != std::string_view::npos)
        return fail(K::InvalidClipboard);
      const bool repeated = std::any_of(names.begin(), names.end(), [&](const auto& earlier) {
        return earlier.first == ns && earlier.second == name;
      });
      if (repeated) return fail(K::InvalidClipboard);
      names.emplace_back(ns, name);
      if (r.remaining() < 4) return fail(K::InvalidClipboard);
      const std::size_t data_length = r.u32();
      if (r.remaining() < data_length) return fail(K::InvalidClipboard);
      if (!representation(RepresentationView{i, name, ns, r.take(data_length)})) return timestamp;
    }
  }
  if (r.remaining() != 0) return fail(K::InvalidClipboard);
  return timestamp;
}

}  // namespace

Result<ClipboardRecord> ClipboardRecord::decode(std::span<const std::uint8_t> bytes) {
  ClipboardRecord record;
  TARNWICK_ASSIGN_OR_RETURN(
      record.timestamp,
      parse(
          bytes, [&](std::size_t count) { record.items.emplace_back().representations.reserve(count); },
          [&](const RepresentationView& view) {
            record.items.back().representations.push_back(ClipboardRepresentation{
                ClipboardFormat{std::string(view.name), view.namespace_}, SecretBytes(view.data)});
            return true;
          }));
  return record;
}

Result<void> ClipboardRecord::visit(std::span<const std::uint8_t> bytes,
                                    const std::function<bool(const RepresentationView&)>& visit) {
  TARNWICK_TRY(parse(
      bytes, [](std::size_t) {}, visit));
  return {};
}

}  // namespace tarnwick::core
