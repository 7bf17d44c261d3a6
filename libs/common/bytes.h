// Searches for a short run of bytes in a long text.
#pragma once

#include <cstddef>
#include <string_view>

namespace tarnwick::bytes {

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
