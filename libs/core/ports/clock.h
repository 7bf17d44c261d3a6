// Time as the core sees it: monotonic, elapsed since the vault runtime started.
#pragma once

#include <compare>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>

namespace tarnwick::core {

// A point in monotonic time, or a duration: whole seconds plus nanoseconds below one second.
// Ordered by seconds, then nanoseconds.
struct MonotonicTime {
  static constexpr std::uint32_t kNanosPerSecond = 1'000'000'000;

  std::uint64_t seconds = 0;
  std::uint32_t nanos = 0;  // < 1,000,000,000

  static constexpr MonotonicTime from_seconds(std::uint64_t s) noexcept { return {s, 0}; }

  friend constexpr auto operator<=>(const MonotonicTime&, const MonotonicTime&) = default;
};

// A deadline reached exactly counts as passed.
constexpr bool has_passed(MonotonicTime deadline, MonotonicTime now) noexcept { return now >= deadline; }

// `at` + `duration`, nanoseconds carried into seconds; none when the seconds overflow (a
// deadline that can never be reached).
constexpr std::optional<MonotonicTime> checked_add(MonotonicTime at, MonotonicTime duration) noexcept {
  std::uint32_t nanos = at.nanos + duration.nanos;  // both below 1e9: no overflow of 32 bits
  std::uint64_t carry = 0;
  if (nanos >= MonotonicTime::kNanosPerSecond) {
    nanos -= MonotonicTime::kNanosPerSecond;
    carry = 1;
  }
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  if (at.seconds > kMax - duration.seconds || at.seconds + duration.seconds > kMax - carry)
    return std::nullopt;
  return MonotonicTime{at.seconds + duration.seconds + carry, nanos};
}

// The time source: `now()` never fails and never goes backwards in a correct implementation
// (the session still treats a backwards step as expiry).
template <typename C>
concept Clock = requires(C& clock) {
  { clock.now() } -> std::same_as<MonotonicTime>;
};

}  // namespace tarnwick::core
