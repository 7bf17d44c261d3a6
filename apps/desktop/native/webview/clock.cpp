/*
 * Supplies the shared monotonic clock and turns a duration into a deadline on a given clock.
 */
#include "webview/clock.h"

#include <limits>

namespace tarnwick::webview {

namespace {
class SteadyClock final : public Clock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
};
}  // namespace

const Clock& steady_clock() {
  static const SteadyClock clock;
  return clock;
}

std::optional<Clock::time_point> deadline_after(const Clock& clock, Clock::duration d) {
  const auto now = clock.now().time_since_epoch().count();
  const auto add = d.count();
  // On overflow there is no deadline, which recv_until treats as waiting without limit; testing
  // add > 0 first keeps the subtraction from overflowing.
  if (add > 0 && now > std::numeric_limits<Clock::duration::rep>::max() - add) {
    return std::nullopt;
  }
  return Clock::time_point(Clock::duration(now + add));
}

}  // namespace tarnwick::webview
