// Strict UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

namespace tarnwick::utf8 {

bool is_valid(std::span<const std::uint8_t> bytes) noexcept;
bool is_valid(std::string_view text) noexcept;

// Where the run of ASCII bytes that begins at `from` ends: the offset of the first byte at or
// after it that is not ASCII, or the size. Inline: text beyond ASCII calls it for every short run.
inline std::size_t ascii_end(std::span<const std::uint8_t> bytes, std::size_t from) noexcept {
  static_assert(std::endian::native == std::endian::little, "bytes are counted from the low end of a word");
  constexpr std::uint64_t kHighBits = 0x8080808080808080;
  // The offset within a word, loaded as it lies in memory, of its first byte with the high bit set.
  auto first_high = [](std::uint64_t high_bits) {
    return static_cast<std::size_t>(std::countr_zero(high_bits)) / 8;
  };
  const std::size_t n = bytes.size();
  std::size_t i = from;
  // Runs of ASCII, most of most text, sixteen bytes at a time.
  for (; n - i >= 16; i += 16) {
    std::uint64_t words[2];
    std::memcpy(words, bytes.data() + i, sizeof words);
    const std::uint64_t low = words[0] & kHighBits;
    const std::uint64_t high = words[1] & kHighBits;
    if (low != 0) return i + first_high(low);
    if (high != 0) return i + 8 + first_high(high);
  }
  while (i < n && bytes[i] < 0x80) ++i;
  return i;
}

// Number of Unicode scalar values, or nullopt when the bytes are not strict UTF-8.
std::optional<std::size_t> scalar_count(std::span<const std::uint8_t> bytes) noexcept;
std::optional<std::size_t> scalar_count(std::string_view text) noexcept;

}  // namespace tarnwick::utf8
