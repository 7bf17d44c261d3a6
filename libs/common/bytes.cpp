/*
 * Finds the earliest place of a needle in a text. A single byte goes to memchr; a longer needle is
 * tested at sixteen places at a time, then byte by byte for the places left over. Places are tried
 * in rising order, so the first full match is the answer.
 */
#include "common/bytes.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace tarnwick::bytes {

static_assert(std::endian::native == std::endian::little, "bytes are counted from the low end of a word");

std::size_t find(std::string_view haystack, std::string_view needle) noexcept {
  const std::size_t n = needle.size();
  if (n == 0) return 0;
  if (haystack.size() < n) return std::string_view::npos;
  const char* text = haystack.data();
  if (n == 1) {
    const void* hit = std::memchr(text, needle[0], haystack.size());
    return hit == nullptr ? std::string_view::npos
                          : static_cast<std::size_t>(static_cast<const char*>(hit) - text);
  }
  // For a text of 20 bytes and a needle of 3 this is 18: one block tests places 0 to 15, its
  // second load reading bytes 2 to 17, and the last loop tests 16 and 17.
  const std::size_t starts = haystack.size() - n + 1;  // a match begins before this
  const auto first = static_cast<std::uint8_t>(needle.front());
  const auto last = static_cast<std::uint8_t>(needle.back());
  std::size_t i = 0;
  // The last block's second load ends at the text's last byte.
  for (; i + sizeof(Block) <= starts; i += sizeof(Block)) {
    const Block both = (load(text + i) == first) & (load(text + i + n - 1) == last);
    std::uint64_t halves[2];
    std::memcpy(halves, &both, sizeof halves);
    for (std::size_t half = 0; half < 2; ++half) {
      // Each byte of a half is all ones where both bytes stand, else zero.
      for (std::uint64_t mask = halves[half]; mask != 0;) {
        const auto byte = static_cast<std::size_t>(std::countr_zero(mask)) / 8;
        const std::size_t at = i + half * 8 + byte;
        // The first and last bytes already match, so only the n - 2 between them are compared,
        // none when n is 2.
        if (std::memcmp(text + at + 1, needle.data() + 1, n - 2) == 0) return at;
        mask &= ~(std::uint64_t{0xFF} << (byte * 8));
      }
    }
  }
  for (; i < starts; ++i) {
    if (static_cast<std::uint8_t>(text[i]) == first &&
        std::memcmp(text + i + 1, needle.data() + 1, n - 1) == 0)
      return i;
  }
  return std::string_view::npos;
}

}  // namespace tarnwick::bytes
