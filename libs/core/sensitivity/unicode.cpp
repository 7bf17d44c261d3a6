#include "core/sensitivity/unicode.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>

#include "common/bytes.h"
#include "common/utf8.h"

namespace tarnwick::core::sensitivity {
namespace {

// Streams ICU's UTF-8 output straight into a wiping string, so no unwiped copy of the
// text is made on our side.
class SecretSink final : public icu::ByteSink {
 public:
  explicit SecretSink(SecretString& out) : out_(out) {}
  void Append(const char* bytes, int32_t n) override {
    if (n > 0) out_.append(std::string_view(bytes, static_cast<std::size_t>(n)));
  }

 private:
  SecretString& out_;
};

bool fits_icu(std::string_view text) {
  return text.size() <= static_cast<std::size_t>(std::numeric_limits<int32_t>::max());
}

icu::StringPiece piece(std::string_view text) {
  return icu::StringPiece(text.data(), static_cast<int32_t>(text.size()));
}

// ICU loads its normaliser once behind its own guard; taking it through a C++ static
// as well makes that first load visible to the thread sanitizer.
const icu::Normalizer2* nfc() {
  static const icu::Normalizer2* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
    return U_SUCCESS(status) ? n : nullptr;
  }();
  return instance;
}

const UNormalizer2* unfc() {
  static const UNormalizer2* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* n = unorm2_getNFCInstance(&status);
    return U_SUCCESS(status) ? n : nullptr;
  }();
  return instance;
}

// A buffer for the normaliser's work, wiped as it is let go. Never filled beforehand: the
// converters write each part before it is read.
template <typename T>
class Scratch {
 public:
  Scratch() = default;
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() { release(); }

  // Room for at least `n` elements (one at least); what it held before is gone.
  T* at_least(std::size_t n) {
    n = std::max<std::size_t>(n, 1);
    if (n > size_) {
      release();
      data_ = WipingAllocator<T>().allocate(n);
      size_ = n;
    }
    return data_;
  }
  int32_t size() const noexcept { return static_cast<int32_t>(size_); }

 private:
  void release() noexcept {
    if (data_ != nullptr) WipingAllocator<T>().deallocate(data_, size_);
    data_ = nullptr;
    size_ = 0;
  }
  T* data_ = nullptr;
  std::size_t size_ = 0;
};

constexpr std::size_t kComposePiece = 8 * 1024;

// Where the piece of `text` that begins at `at` ends: about kComposePiece bytes on, before a
// character that composing never joins to what comes before it, so each piece composes on its own.
// Small pieces keep the normaliser's buffers small and in cache; a text without such a character
// goes in one piece.
std::size_t piece_end(const icu::Normalizer2& n, std::string_view text, std::size_t at) {
  if (text.size() - at <= kComposePiece) return text.size();
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  const auto begin = static_cast<int32_t>(at);
  auto boundary = [&](int32_t i) {
    UChar32 c;
    U8_NEXT_UNSAFE(bytes, i, c);
    return n.hasBoundaryBefore(c);
  };
  auto end = static_cast<int32_t>(at + kComposePiece);
  U8_SET_CP_START(bytes, begin, end);
  for (int32_t cut = end; cut > begin;) {
    if (boundary(cut)) return static_cast<std::size_t>(cut);
    U8_BACK_1(bytes, begin, cut);
  }
  for (int32_t cut = end; cut < length;) {
    if (boundary(cut)) return static_cast<std::size_t>(cut);
    U8_FWD_1(bytes, cut, length);
  }
  return text.size();
}

// The longest anchor looked for; a longer one is cut (it still rules texts out, but no longer
// decides on its own).
constexpr std::size_t kMaxAnchorBytes = 4096;

enum class Scan : std::uint8_t { Stopped, Done, Unsure };

// Looks for `anchor` (a stretch of a lower-cased query: ASCII and uncased characters other than
// U+0307) in `text` as lower-casing would show it, telling `found(offset)` where each occurrence
// begins; `found` answers true to stop. Lower-casing changes ASCII letters, makes "i" and U+0307
// of U+0130 (two bytes), whose "i" may end an occurrence but no anchor goes on past, and "k" of
// U+212A (three bytes). The first two keep every byte where it is when U+0130 becomes "i" and
// its second byte (which no anchor holds after an "i"); U+212A moves the bytes after it, so a
// text holding it is left Unsure. The bytes go through a small buffer a piece at a time (with the
// anchor's length less one byte of the piece before kept in front, for occurrences across
// pieces), which is wiped before returning.
template <typename Found>
Scan folded_scan(std::string_view text, std::string_view anchor, Found&& found) {
  constexpr std::size_t kPiece = 16 * 1024;
  std::array<char, kPiece + kMaxAnchorBytes> buffer;
  std::size_t kept = 0;  // bytes carried over in front of the buffer
  std::size_t used = 0;  // the most of the buffer ever written, to be wiped
  Scan outcome = Scan::Done;
  const auto* in = reinterpret_cast<const std::uint8_t*>(text.data());
  std::size_t at = 0;
  while (outcome == Scan::Done && at < text.size()) {
    const std::size_t end = std::min(text.size(), at + kPiece);
    char* out = buffer.data() + kept;
    std::size_t i = at;
    while (i < end) {
      if (end - i >= sizeof(bytes::Block)) {
        bytes::Block block = bytes::load(in + i);
        // The lead bytes of U+0130 (C4) and U+212A (E2) need a closer look; no other byte does.
        if (!bytes::any((block == 0xC4) | (block == 0xE2))) {
          block |= static_cast<bytes::Block>((block >= 'A') & (block <= 'Z')) & 0x20;  // 'a' - 'A'
          std::memcpy(out, &block, sizeof block);
          out += sizeof block;
          i += sizeof block;
          continue;
        }
      }
      const std::uint8_t c = in[i];
      if (c == 0xC4 && i + 1 < text.size() && in[i + 1] == 0xB0) {  // U+0130
        *out++ = 'i';
      } else if (c == 0xE2 && i + 2 < text.size() && in[i + 1] == 0x84 && in[i + 2] == 0xAA) {  // U+212A
        outcome = Scan::Unsure;
        break;
      } else {
        *out++ = static_cast<char>(c + (static_cast<std::uint8_t>(c - 'A') < 26 ? 'a' - 'A' : 0));
      }
      ++i;
    }
    const std::size_t filled = static_cast<std::size_t>(out - buffer.data());
    used = std::max(used, filled);
    if (outcome != Scan::Done) break;
    // Buffer offset b is text offset at - kept + b: every byte stayed where it was.
    const std::string_view piece(buffer.data(), filled);
    for (std::size_t from = 0;;) {
      const std::size_t offset = bytes::find(piece.substr(from), anchor);
      if (offset == std::string_view::npos) break;
      if (found(at - kept + from + offset)) {
        outcome = Scan::Stopped;
        break;
      }
      from += offset + 1;
    }
    kept = std::min(filled, anchor.size() - 1);
    std::memmove(buffer.data(), out - kept, kept);
    at = end;
  }
  secure_wipe(buffer.data(), used);
  return outcome;
}

bool plain(UChar32 c) { return c < 0x80 || (c != 0x307 && !u_hasBinaryProperty(c, UCHAR_CASED)); }

}  // namespace

bool is_nfc(std::string_view text) {
  const icu::Normalizer2* n = nfc();
  if (n == nullptr || !fits_icu(text)) return false;
  UErrorCode status = U_ZERO_ERROR;
  const bool yes = n->isNormalizedUTF8(piece(text), status);
  return U_SUCCESS(status) && yes;
}

std::optional<SecretString> to_nfc(std::string_view text) {
  const icu::Normalizer2* n = nfc();
  const UNormalizer2* units_normalizer = unfc();
  if (n == nullptr || units_normalizer == nullptr || !fits_icu(text)) return std::nullopt;
  // Composing seldom lengthens text; a longer result grows the string, which wipes what it leaves.
  SecretString composed;
  composed.reserve(text.size());
  Scratch<UChar> units;
  Scratch<UChar> normal;
  Scratch<char> bytes;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = piece_end(*n, text, at);
    const std::string_view part = text.substr(at, end - at);
    at = end;
    UErrorCode status = U_ZERO_ERROR;
    const bool already = n->isNormalizedUTF8(piece(part), status);
    if (U_FAILURE(status)) return std::nullopt;
    if (already) {
      composed.append(part);
      continue;
    }
    // The normaliser composes UTF-16 about twice as fast as UTF-8, which pays for the two
    // conversions. Never more UTF-16 units than UTF-8 bytes; composition makes a text at most
    // three times as long (a character may decompose into three that do not compose again).
    int32_t units_length = 0;
    // Sized for a whole piece at once, so that the buffers are not made again for the next.
    UChar* in = units.at_least(std::max(part.size(), std::min(text.size(), kComposePiece)));
    u_strFromUTF8(in, units.size(), &units_length, part.data(), static_cast<int32_t>(part.size()), &status);
    if (U_FAILURE(status)) return std::nullopt;
    UChar* out = normal.at_least(static_cast<std::size_t>(units.size()) * 3);
    const int32_t normal_length =
        unorm2_normalize(units_normalizer, in, units_length, out, normal.size(), &status);
    if (U_FAILURE(status)) return std::nullopt;
    int32_t bytes_length = 0;
    char* utf8 = bytes.at_least(static_cast<std::size_t>(normal.size()) * 3);
    u_strToUTF8(utf8, bytes.size(), &bytes_length, out, normal_length, &status);
    if (U_FAILURE(status)) return std::nullopt;
    composed.append(std::string_view(utf8, static_cast<std::size_t>(bytes_length)));
  }
  return composed;
}

std::optional<SecretString> to_lower(std::string_view text) {
  if (!fits_icu(text)) return std::nullopt;
  SecretString out;
  out.reserve(text.size() + 16);
  SecretSink sink(out);
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower("", 0, piece(text), sink, nullptr, status);
  if (U_FAILURE(status)) return std::nullopt;
  return out;
}

LoweredQuery::LoweredQuery(std::string_view lowered) : text_(lowered) {
  if (!fits_icu(lowered)) return;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(lowered.data());
  const auto length = static_cast<int32_t>(lowered.size());
  int32_t run = 0;  // start of the current stretch
  int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0 || !plain(c)) {
      run = i;
    } else if (static_cast<std::size_t>(i - run) > anchor_.size() &&
               static_cast<std::size_t>(i - run) <= kMaxAnchorBytes) {
      anchor_ = lowered.substr(static_cast<std::size_t>(run), static_cast<std::size_t>(i - run));
    }
  }
  whole_ = anchor_.size() == lowered.size();
  letters_ = std::any_of(anchor_.begin(), anchor_.end(),
                         [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
  if (!anchor_.empty()) {
    const std::size_t start = static_cast<std::size_t>(anchor_.data() - lowered.data());
    prefix_chars_ = utf8::scalar_count(lowered.substr(0, start)).value_or(start);
    const std::size_t after = start + anchor_.size();
    suffix_chars_ = utf8::scalar_count(lowered.substr(after)).value_or(lowered.size() - after);
  }
}

LoweredQuery::Presence LoweredQuery::presence_in(std::string_view bytes) const {
  auto surely = [](bool present) { return present ? Presence::Present : Presence::Absent; };
  // A query without an anchor (all cased letters beyond ASCII) can only be looked for lower-cased,
  // in a text that decodes (no other is kept).
  if (anchor_.empty()) return surely(text_.empty() || (utf8::is_valid(bytes) && found_in(bytes)));
  // Without ASCII letters the anchor is found in the bytes as they are: lower-casing makes only
  // letters and U+0307, which no anchor holds.
  if (!letters_) return surely(bytes::contains(bytes, anchor_));
  switch (folded_scan(bytes, anchor_, [](std::size_t) { return true; })) {
    case Scan::Stopped:
      return Presence::Present;
    case Scan::Unsure:
      return Presence::Possible;
    case Scan::Done:
      break;
  }
  return Presence::Absent;
}

bool LoweredQuery::found_in(std::string_view text) const {
  if (text_.empty()) return true;
  auto whole_text = [&] {
    const std::optional<SecretString> lower = to_lower(text);
    return lower && bytes::contains(lower->view(), text_);
  };
  if (anchor_.empty()) return whole_text();
  if (whole_) {
    if (!letters_) return bytes::contains(text, anchor_);
    const Scan scanned = folded_scan(text, anchor_, [](std::size_t) { return true; });
    return scanned == Scan::Stopped || (scanned == Scan::Unsure && whole_text());
  }
  // The rest of the query around an occurrence of the anchor: lower-casing a few characters on
  // either side is enough where no character's lower case depends on its neighbours (only U+03A3
  // does). Past a few occurrences that are not the query, the whole text is lowered once.
  constexpr int kMostTries = 64;
  int tries = 0;
  bool matched = false;
  bool whole = false;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  auto verify = [&](std::size_t offset) {
    if (++tries > kMostTries) return whole = true;
    // Each character lowers to one or more: the prefix comes of at most as many characters before
    // the anchor, the suffix of at most as many after the character that ends it.
    auto begin = static_cast<int32_t>(offset);
    for (std::size_t n = 0; n < prefix_chars_ && begin > 0; ++n) U8_BACK_1(bytes, 0, begin);
    auto end = static_cast<int32_t>(offset + anchor_.size() - 1);
    U8_SET_CP_START(bytes, 0, end);
    U8_FWD_1(bytes, end, length);
    for (std::size_t n = 0; n < suffix_chars_ && end < length; ++n) U8_FWD_1(bytes, end, length);
    const std::string_view window =
        text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
    if (window.find("\u03A3") != std::string_view::npos) return whole = true;
    const std::optional<SecretString> lower = to_lower(window);
    if (!lower) return whole = true;
    return matched = bytes::contains(lower->view(), text_);
  };
  const Scan scanned = folded_scan(text, anchor_, verify);
  if (matched) return true;
  if (whole || scanned == Scan::Unsure) return whole_text();
  return false;
}

bool lowered_contains(std::string_view text, std::string_view lowered) {
  return LoweredQuery(lowered).found_in(text);
}

}  // namespace tarnwick::core::sensitivity
