#include "core/sensitivity/unicode.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <string.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>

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

// The longest anchor looked for; a longer one is cut (it still rules texts out, but no longer
// decides on its own).
constexpr std::size_t kMaxAnchorBytes = 4096;

// Sixteen bytes handled at once (the compiler's vectors: SSE2 on x86-64, NEON on ARM).
using Bytes16 = std::uint8_t __attribute__((vector_size(16)));

bool any(Bytes16 mask) noexcept {
  std::uint64_t halves[2];
  std::memcpy(halves, &mask, sizeof halves);
  return (halves[0] | halves[1]) != 0;
}

// Whether the three mappings of LoweredQuery applied to `bytes` give a text holding `anchor`.
// The bytes go through a small buffer a piece at a time (with the anchor's length less one byte of
// the piece before kept in front, for occurrences across pieces), which is wiped before returning.
bool folded_contains(std::string_view bytes, std::string_view anchor) {
  if (anchor.empty()) return true;
  if (bytes.size() < anchor.size()) return false;
  // Without ASCII letters the anchor is found in the bytes as they are: the mappings make only
  // letters and U+0307, which no anchor holds.
  if (std::none_of(anchor.begin(), anchor.end(),
                   [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); })) {
    return memmem(bytes.data(), bytes.size(), anchor.data(), anchor.size()) != nullptr;
  }
  constexpr std::size_t kPiece = 16 * 1024;
  // A piece grows by half at most (U+0130, two bytes, becomes three).
  std::array<char, kPiece + kPiece / 2 + kMaxAnchorBytes> buffer;
  std::size_t kept = 0;  // bytes carried over in front of the buffer
  std::size_t used = 0;  // the most of the buffer ever written, to be wiped
  bool found = false;
  const auto* in = reinterpret_cast<const std::uint8_t*>(bytes.data());
  std::size_t at = 0;
  while (!found && at < bytes.size()) {
    std::size_t end = std::min(bytes.size(), at + kPiece);
    // A piece ends before a character's lead byte, so no mapped character is split.
    for (int back = 0; back < 3 && end < bytes.size() && end > at + 1 && (in[end] & 0xC0) == 0x80; ++back)
      --end;
    char* out = buffer.data() + kept;
    std::size_t i = at;
    while (i < end) {
      if (end - i >= sizeof(Bytes16)) {
        Bytes16 block;
        std::memcpy(&block, in + i, sizeof block);
        // The lead bytes of U+0130 (C4) and U+212A (E2) need a closer look; no other byte does.
        if (!any((block == 0xC4) | (block == 0xE2))) {
          block |= static_cast<Bytes16>((block >= 'A') & (block <= 'Z')) & 0x20;  // 'a' - 'A'
          std::memcpy(out, &block, sizeof block);
          out += sizeof block;
          i += sizeof block;
          continue;
        }
      }
      const std::uint8_t c = in[i];
      if (c < 0x80) {
        *out++ = static_cast<char>(c + (static_cast<std::uint8_t>(c - 'A') < 26 ? 'a' - 'A' : 0));
        ++i;
      } else if (c == 0xC4 && i + 1 < end && in[i + 1] == 0xB0) {  // U+0130
        *out++ = 'i';
        *out++ = static_cast<char>(0xCC);
        *out++ = static_cast<char>(0x87);
        i += 2;
      } else if (c == 0xE2 && i + 2 < end && in[i + 1] == 0x84 && in[i + 2] == 0xAA) {  // U+212A
        *out++ = 'k';
        i += 3;
      } else {
        *out++ = static_cast<char>(c);
        ++i;
      }
    }
    const std::size_t filled = static_cast<std::size_t>(out - buffer.data());
    used = std::max(used, filled);
    found = memmem(buffer.data(), filled, anchor.data(), anchor.size()) != nullptr;
    kept = std::min(filled, anchor.size() - 1);
    std::memmove(buffer.data(), out - kept, kept);
    at = end;
  }
  secure_wipe(buffer.data(), used);
  return found;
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
  if (n == nullptr || !fits_icu(text)) return std::nullopt;
  SecretString out;
  out.reserve(text.size() + text.size() / 4 + 16);
  SecretSink sink(out);
  UErrorCode status = U_ZERO_ERROR;
  n->normalizeUTF8(0, piece(text), sink, nullptr, status);
  if (U_FAILURE(status)) return std::nullopt;
  return out;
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
}

bool LoweredQuery::may_be_in(std::string_view bytes) const {
  // A query without an anchor (all cased letters beyond ASCII) can only be looked for lower-cased,
  // in a text that decodes (no other is kept).
  if (anchor_.empty() && !text_.empty()) return utf8::is_valid(bytes) && found_in(bytes);
  return folded_contains(bytes, anchor_);
}

bool LoweredQuery::found_in(std::string_view text) const {
  if (!folded_contains(text, anchor_)) return false;
  if (whole_) return true;
  const std::optional<SecretString> lower = to_lower(text);
  return lower && memmem(lower->data(), lower->size(), text_.data(), text_.size()) != nullptr;
}

bool lowered_contains(std::string_view text, std::string_view lowered) {
  return LoweredQuery(lowered).found_in(text);
}

}  // namespace tarnwick::core::sensitivity
