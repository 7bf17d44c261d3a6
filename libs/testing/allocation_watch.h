// Watches the heap: the largest single block any thread asks for while a watch is alive,
// through malloc, calloc, realloc or operator new, including the blocks C libraries ask
// for. In sanitizer builds it listens through the sanitizer allocator's hooks; otherwise
// this file's object stands in for malloc, calloc and realloc (forwarding to the C
// library's own) in every program that uses a watch. One watch at a time.
#pragma once

#include <cstddef>

namespace tarnwick::testing {

class AllocationWatch {
 public:
  AllocationWatch();
  ~AllocationWatch();
  AllocationWatch(const AllocationWatch&) = delete;
  AllocationWatch& operator=(const AllocationWatch&) = delete;

  // The size of the largest block asked for since the watch began (0 for none).
  std::size_t largest() const noexcept;
};

}  // namespace tarnwick::testing
