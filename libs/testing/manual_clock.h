// A Clock that moves only when the test moves it. Safe to share with worker threads.
#pragma once

#include <cstdint>
#include <mutex>

#include "core/ports/clock.h"

namespace tarnwick::testing {

class ManualClock {
 public:
  explicit ManualClock(core::MonotonicTime start = {}) : now_(start) {}

  core::MonotonicTime now() const {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void set(core::MonotonicTime t) {
    std::lock_guard lock(mutex_);
    now_ = t;
  }
  // Moves forward; saturates at the largest time rather than wrapping.
  void advance(core::MonotonicTime by) {
    std::lock_guard lock(mutex_);
    now_ = core::checked_add(now_, by).value_or(core::MonotonicTime{UINT64_MAX, 999'999'999});
  }
  void advance_seconds(std::uint64_t s) { advance(core::MonotonicTime::from_seconds(s)); }

 private:
  mutable std::mutex mutex_;
  core::MonotonicTime now_;
};

static_assert(core::Clock<ManualClock>);

}  // namespace tarnwick::testing
