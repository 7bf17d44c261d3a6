// Watches the heap while a watch is alive: the largest single block any thread asks for, the
// most bytes held at once, and whether a freed block still held a given byte string. Every
// allocator counts (malloc, calloc, realloc, the aligned ones and operator new), including the
// blocks C libraries ask for. In sanitizer builds it listens through the sanitizer allocator's
// hooks; otherwise this file's object stands in for the C library's allocation functions
// (forwarding to its own) in every program that uses a watch. One watch of each kind at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tarnwick::testing {

class AllocationWatch {
 public:
  AllocationWatch();
  ~AllocationWatch();
  AllocationWatch(const AllocationWatch&) = delete;
  AllocationWatch& operator=(const AllocationWatch&) = delete;

  // The size of the largest block asked for since the watch began (0 for none).
  std::size_t largest() const noexcept;
  // The most bytes held at once since the watch began, beyond what was held when it began.
  std::size_t peak() const noexcept;
};

// Whether any block freed while the watch is alive still held `needle` when it was freed: a
// buffer let go without being wiped.
class FreedContentWatch {
 public:
  // At most kMaxNeedle bytes, at least one.
  static constexpr std::size_t kMaxNeedle = 64;
  explicit FreedContentWatch(std::span<const std::uint8_t> needle);
  ~FreedContentWatch();
  FreedContentWatch(const FreedContentWatch&) = delete;
  FreedContentWatch& operator=(const FreedContentWatch&) = delete;

  bool seen() const noexcept;
};

}  // namespace tarnwick::testing
