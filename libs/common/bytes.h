// Searches for a short run of bytes in a long text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tarnwick::bytes {

// Sixteen bytes handled at once (the compiler's vectors: SSE2 on x86-64, NEON on ARM); a
// comparison gives all ones in each byte where it holds.
using Block = std::uint8_t __attribute__((vector_size(16)));

inline Block load(const void* at) noexcept {
  Block block;
  std::memcpy(&block, at, sizeof block);
  return block;
}

// Whether the result of a comparison of blocks (a vector of signed bytes) holds anywhere.
template <typename Mask>
bool any(Mask mask) noexcept {
  static_assert(sizeof(Mask) == sizeof(Block));
  std::uint64_t halves[2];
  std::memcpy(halves, &mask, sizeof halves);
  return (halves[0] | halves[1]) != 0;
}

// Where `needle` first occurs in `haystack`, or std::string_view::npos; an empty needle is at 0.
// glibc's memmem reads a long text about a byte at a time for a needle of two or three bytes, and
// std::string_view::find stops at every occurrence of the needle's first byte (a ':' in a log).
// Here sixteen places are tested at once for the needle's first and last bytes together, and the
// rest is compared only where both stand.
std::size_t find(std::string_view haystack, std::string_view needle) noexcept;

inline bool contains(std::string_view haystack, std::string_view needle) noexcept {
  return find(haystack, needle) != std::string_view::npos;
}

}  // namespace tarnwick::bytes
