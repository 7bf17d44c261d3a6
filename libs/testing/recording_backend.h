// A memory source for the wiping containers that records, for every block released, whether
// all its bytes were zero at that moment: proof of wiping without reading freed memory.
// Header-only, so the tests of the common library can use it too.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <utility>
#include <vector>

namespace tarnwick::testing {

struct RecordingBackend {
  static inline std::vector<std::pair<std::size_t, bool>> released;
  static void* allocate(std::size_t bytes) { return std::malloc(bytes); }
  static void release(void* p, std::size_t bytes) noexcept {
    const auto* b = static_cast<const unsigned char*>(p);
    released.emplace_back(bytes, std::all_of(b, b + bytes, [](unsigned char c) { return c == 0; }));
    std::free(p);
  }
};

}  // namespace tarnwick::testing
