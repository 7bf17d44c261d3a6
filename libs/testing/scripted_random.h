// A RandomSource for tests: hands out scripted bytes, or system randomness, and can be told to
// fail from its n-th draw on. Records the size of every draw it was asked for.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "common/random.h"

namespace tarnwick::testing {

class ScriptedRandom final : public RandomSource {
 public:
  // Each scripted block answers one draw, in order; it must be exactly the size drawn (a
  // mismatch fails the draw). Once the script is empty, draws take system randomness.
  void script(std::vector<std::uint8_t> bytes) { script_.push_back(std::move(bytes)); }
  // Draws number `index` (counted from 0) and later fail.
  void fail_from(std::size_t index) { fail_from_ = index; }

  bool fill(std::span<std::uint8_t> out) noexcept override {
    const std::size_t index = draws.size();
    draws.push_back(out.size());
    if (fail_from_ && index >= *fail_from_) return false;
    if (script_.empty()) return system_random().fill(out);
    const std::vector<std::uint8_t> next = std::move(script_.front());
    script_.pop_front();
    if (next.size() != out.size()) return false;
    std::copy(next.begin(), next.end(), out.begin());
    return true;
  }

  std::vector<std::size_t> draws;

 private:
  std::deque<std::vector<std::uint8_t>> script_;
  std::optional<std::size_t> fail_from_;
};

}  // namespace tarnwick::testing
