#include "core/sensitivity/unicode.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>

#include <string.h>

#include <algorithm>
#include <cstdint>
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
  // memmem's two-way search stays linear however the query repeats itself.
  auto contains = [&](std::string_view haystack) {
    return memmem(haystack.data(), haystack.size(), lowered.data(), lowered.size()) != nullptr;
  };
  const auto is_ascii = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  };
  if (is_ascii(text)) {
    if (!is_ascii(lowered)) return false;  // ASCII lowers to ASCII
    SecretString folded(text);
    for (char& c : folded.raw()) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return contains(folded.view());
  }
  const std::optional<SecretString> lower = to_lower(text);
  return lower && contains(lower->view());
}

}  // namespace tarnwick::core::sensitivity
