#include "core/sensitivity/unicode.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>

#include <string.h>

#include <cstdint>
#include <cstring>
#include <limits>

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

// Lower-cases `text` into `out` (as many bytes) as long as it is ASCII, where full lower-casing
// is A-Z to a-z alone; false when a byte is not ASCII. Eight bytes at a time: every byte is
// below 0x80, so adding a constant to each sets its high bit exactly when it is past a bound,
// without carrying into the next byte.
bool fold_ascii(std::string_view text, char* out) noexcept {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHigh = 0x8080808080808080;
  std::size_t i = 0;
  std::uint64_t seen = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    seen |= word;
    const std::uint64_t from_a = word + kOnes * (0x80 - 'A');  // high bit: byte >= 'A'
    const std::uint64_t past_z = word + kOnes * (0x7F - 'Z');  // high bit: byte > 'Z'
    word |= (from_a & ~past_z & kHigh) >> 2;                   // 0x80 >> 2 is 'a' - 'A'
    std::memcpy(out + i, &word, 8);
  }
  for (; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    seen |= c;
    out[i] = static_cast<char>(c + (static_cast<unsigned char>(c - 'A') < 26 ? 'a' - 'A' : 0));
  }
  return (seen & kHigh) == 0;
}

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

bool lowered_contains(std::string_view text, std::string_view lowered) {
  if (lowered.empty()) return true;
  // memmem's two-way search stays linear however the query repeats itself.
  auto contains = [&](std::string_view haystack) {
    return memmem(haystack.data(), haystack.size(), lowered.data(), lowered.size()) != nullptr;
  };
  SecretString folded;
  folded.resize(text.size());
  if (fold_ascii(text, folded.data())) return contains(folded.view());
  const std::optional<SecretString> lower = to_lower(text);
  return lower && contains(lower->view());
}

}  // namespace tarnwick::core::sensitivity
