/*
 * Checks UTF-8 and counts its scalar values in one pass, jumping over ASCII runs with ascii_end.
 * No code point is decoded: the lead byte gives the length and the range allowed for the second
 * byte. is_valid runs the same count and drops the number, so both agree on what is valid; empty
 * input counts 0 and is valid.
 */
#include "common/utf8.h"

#include <cstdint>
#include <cstring>

namespace tarnwick::utf8 {

std::optional<std::size_t> scalar_count(std::span<const std::uint8_t> s) noexcept {
  std::size_t count = 0;
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const std::size_t other = ascii_end(s, i);
    count += other - i;
    i = other;
    if (i == n) break;
    const std::uint8_t b = s[i];
    std::size_t len;
    std::uint8_t lo = 0x80, hi = 0xBF;  // bounds of the second byte
    if (b < 0x80) {
      len = 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      if (b == 0xE0)
        lo = 0xA0;  // overlong
      else if (b == 0xED)
        hi = 0x9F;  // surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      if (b == 0xF0)
        lo = 0x90;  // overlong
      else if (b == 0xF4)
        hi = 0x8F;  // above U+10FFFF
    } else {
      return std::nullopt;
    }
    // Checked before the later bytes are read, so a sequence cut off by the end, such as a final
    // E2 82, is refused without reading past it.
    if (n - i < len) return std::nullopt;
    if (len > 1) {
      if (s[i + 1] < lo || s[i + 1] > hi) return std::nullopt;
      for (std::size_t k = 2; k < len; ++k)
        if ((s[i + k] & 0xC0) != 0x80) return std::nullopt;
    }
    i += len;
    ++count;
  }
  return count;
}

std::optional<std::size_t> scalar_count(std::string_view text) noexcept {
  return scalar_count({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

bool is_valid(std::span<const std::uint8_t> bytes) noexcept { return scalar_count(bytes).has_value(); }
bool is_valid(std::string_view text) noexcept { return scalar_count(text).has_value(); }

}  // namespace tarnwick::utf8
