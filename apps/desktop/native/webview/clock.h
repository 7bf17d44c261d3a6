// Time source of the framework's deadlines, injectable so tests can move time by hand.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>

namespace tarnwick::webview {

class Clock {
 public:
  using duration = std::chrono::steady_clock::duration;
  using time_point = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  virtual time_point now() const = 0;
};

// The process's monotonic clock.
const Clock& steady_clock();

// A clock that stands still until advance() is called; safe to read and advance from any thread.
class ManualClock final : public Clock {
 public:
  time_point now() const override { return time_point(duration(ticks_.load())); }
  void advance(duration d) { ticks_.fetch_add(d.count()); }

 private:
  std::atomic<duration::rep> ticks_{0};
};

// now + d, or nothing when that instant cannot be represented (the wait then has no limit).
std::optional<Clock::time_point> deadline_after(const Clock& clock, Clock::duration d);

}  // namespace tarnwick::webview
