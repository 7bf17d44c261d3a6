// Vault, entry and grant identifiers, and the wall-clock capture time.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/random.h"
#include "core/domain/vault_error.h"

namespace tarnwick::identifiers {

using Id = std::array<std::uint8_t, 16>;

// 16 bytes from `random`; RandomUnavailable when it fails (no partial id).
core::Result<Id> random_id(RandomSource& random = system_random());

// 32 lower-case hexadecimal digits, two per byte in byte order.
std::string id_string(std::span<const std::uint8_t, 16> id);

// Exactly 32 hexadecimal digits of either case; anything else is InvalidRecord.
core::Result<Id> parse_id(std::string_view text);

// Milliseconds since the Unix epoch of `now`, rounded down; 0 before the epoch, saturated at
// the largest unsigned 64-bit value.
std::uint64_t millis_since_epoch(std::chrono::system_clock::time_point now) noexcept;

// millis_since_epoch of the system clock's current time.
std::uint64_t captured_at() noexcept;

}  // namespace tarnwick::identifiers
