#pragma once

#include <cstdint>

namespace tarnwick::core {

// The vault's lock state, in this order.
enum class VaultState : std::uint8_t {
  Uninitialized = 0,
  Locked = 1,
  Authenticating = 2,
  Unlocked = 3,
  Unavailable = 4,
};

}  // namespace tarnwick::core
