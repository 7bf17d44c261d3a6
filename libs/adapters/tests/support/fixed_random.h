// A RandomSource that repeats one byte, or fails.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

#include "common/random.h"

namespace tarnwick::adapters_testing {

// Fills the whole span with the byte given at construction, so what is derived from it can be
// foretold; with `fails` set, fill returns false and leaves the span untouched.
class FixedRandom : public RandomSource {
 public:
  explicit FixedRandom(std::uint8_t byte, bool fails = false) : byte_(byte), fails_(fails) {}
  bool fill(std::span<std::uint8_t> out) noexcept override {
    if (fails_) return false;
    std::fill(out.begin(), out.end(), byte_);
    return true;
  }

 private:
  std::uint8_t byte_;
  bool fails_;
};

}  // namespace tarnwick::adapters_testing
