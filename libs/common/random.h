// The one source of secure randomness: the operating system's (getentropy).
//
// Keys, nonces, salts, identifiers and temporary names all draw from a RandomSource, so a
// test can make the source fail and check that every caller reports it.
#pragma once

#include <cstdint>
#include <span>

namespace tarnwick {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // Fills all of `out`; false when the source failed (the contents are then unspecified).
  [[nodiscard]] virtual bool fill(std::span<std::uint8_t> out) noexcept = 0;
};

// getentropy in chunks of at most 256 bytes, as the call requires.
RandomSource& system_random() noexcept;

}  // namespace tarnwick
