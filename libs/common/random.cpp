/*
 * Fills buffers from the operating system through one shared source, stopping with false at the
 * first failed chunk.
 */
#include "common/random.h"

#include <unistd.h>

#include <algorithm>

namespace tarnwick {
namespace {

class SystemRandom final : public RandomSource {
 public:
  bool fill(std::span<std::uint8_t> out) noexcept override {
    while (!out.empty()) {
      // A 1000-byte request takes chunks of 256, 256, 256 and 232.
      const std::size_t n = std::min<std::size_t>(out.size(), 256);
      if (getentropy(out.data(), n) != 0) return false;
      out = out.subspan(n);
    }
    return true;
  }
};

}  // namespace

RandomSource& system_random() noexcept {
  static SystemRandom source;
  return source;
}

}  // namespace tarnwick
