/*
 * Turns the bytes of a clipboard text format into UTF-8 held in a SecretString, or nullopt when
 * they cannot be read exactly. The format's name picks the path: UTF-16 is decoded unit by unit,
 * and other text formats are validated and copied. Malformed input is refused rather than repaired
 * with replacement characters.
 */
#include "core/sensitivity/decode_text.h"

#include <algorithm>
#include <cstdint>

#include "common/utf8.h"
#include "core/sensitivity/config.h"

namespace tarnwick::core::sensitivity {
namespace {

// Expects a code point up to 0x10FFFF that is not a surrogate, which decode_utf16 ensures. For
// example, U+20AC takes the three-byte branch and becomes E2 82 AC.
void append_utf8(SecretString& out, char32_t c) {
  char buffer[4];
  std::size_t n = 0;
  if (c < 0x80) {
    buffer[n++] = static_cast<char>(c);
  } else if (c < 0x800) {
    buffer[n++] = static_cast<char>(0xC0 | (c >> 6));
    buffer[n++] = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    buffer[n++] = static_cast<char>(0xE0 | (c >> 12));
    buffer[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    buffer[n++] = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    buffer[n++] = static_cast<char>(0xF0 | (c >> 18));
    buffer[n++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    buffer[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    buffer[n++] = static_cast<char>(0x80 | (c & 0x3F));
  }
  out.append(std::string_view(buffer, n));
  // The buffer held a character of the secret text.
  secure_wipe(buffer, sizeof buffer);
}

// Decodes straight from the representation's bytes, so no buffer of code units is left
// to wipe; a partial result is wiped by its own destructor.
std::optional<SecretString> decode_utf16(std::span<const std::uint8_t> data) {
  // The mark alone, two bytes, is accepted and gives empty text. An even size also lets `unit`
  // read data[i + 1] at every even offset.
  if (data.size() < 2 || data.size() % 2 != 0) return std::nullopt;
  bool little;
  if (data[0] == 0xFF && data[1] == 0xFE) {
    little = true;
  } else if (data[0] == 0xFE && data[1] == 0xFF) {
    little = false;
  } else {
    return std::nullopt;
  }
  const auto unit = [&](std::size_t i) -> char16_t {
    const std::uint8_t a = data[i];
    const std::uint8_t b = data[i + 1];
    return static_cast<char16_t>(little ? (b << 8) | a : (a << 8) | b);
  };

  SecretString out;
  // A code unit needs at most three UTF-8 bytes, and a surrogate pair needs four for its two
  // units, so the text never exceeds this.
  out.reserve(data.size() / 2 * 3);
  for (std::size_t i = 2; i < data.size(); i += 2) {
    const char16_t u = unit(i);
    char32_t c = u;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 2 >= data.size()) return std::nullopt;
      const char16_t low = unit(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10 | 0x200) = 0x1F600.
      c = 0x10000 + ((static_cast<char32_t>(u - 0xD800) << 10) | (low - 0xDC00));
      // Skips the low half; the loop's own step skips the high one.
      i += 2;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return std::nullopt;
    }
    append_utf8(out, c);
  }
  return out;
}

}  // namespace

bool is_text_format(std::string_view name) noexcept {
  return std::find(kTextFormats.begin(), kTextFormats.end(), name) != kTextFormats.end();
}

bool is_utf16_format(std::string_view name) noexcept {
  return name.find(kUtf16Marker) != std::string_view::npos;
}

std::optional<SecretString> decode_text(const ClipboardRepresentation& representation) {
  return decode_text(representation.format.name, representation.data.view());
}

std::optional<SecretString> decode_text(std::string_view name, std::span<const std::uint8_t> data) {
  // The limit applies to the encoded bytes, before decoding; UTF-16 input may grow by up to half
  // as UTF-8.
  if (!is_text_format(name) || data.size() > kScanBudgetBytes) return std::nullopt;

  std::optional<SecretString> text;
  if (is_utf16_format(name)) {
    text = decode_utf16(data);
  } else if (utf8::is_valid(data)) {
    text.emplace(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  }
  // Zero is a valid character in both encodings, so it needs its own check, made after decoding
  // because UTF-16 stores even plain ASCII with zero bytes.
  if (!text || text->view().find('\0') != std::string_view::npos) return std::nullopt;
  return text;
}

}  // namespace tarnwick::core::sensitivity
