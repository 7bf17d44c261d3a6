/*
 * Makes 16-byte ids, converts them to and from hexadecimal text, and turns clock times into
 * millisecond counts, keeping no state between calls.
 */
#include "adapters/identifiers/identifiers.h"

#include <limits>

#include "common/hex.h"

namespace tarnwick::identifiers {

core::Result<Id> random_id(RandomSource& random) {
  Id id{};
  if (!random.fill(id)) return core::fail(core::VaultError(core::VaultError::Kind::RandomUnavailable));
  return id;
}

std::string id_string(std::span<const std::uint8_t, 16> id) { return hex::encode(id); }

core::Result<Id> parse_id(std::string_view text) {
  Id id{};
  if (text.size() != 2 * id.size() || !hex::decode_into(text, id)) {
    return core::fail(core::VaultError(core::VaultError::Kind::InvalidRecord));
  }
  return id;
}

std::uint64_t millis_since_epoch(std::chrono::system_clock::time_point now) noexcept {
  using namespace std::chrono;
  const auto since = now.time_since_epoch();
  if (since.count() < 0) return 0;
  // Whole seconds and the remainder are converted apart: 1.2345 s gives 1 and 234, so 1 * 1000 +
  // 234 = 1234.
  const auto seconds = duration_cast<std::chrono::seconds>(since);
  const auto sub_millis = duration_cast<milliseconds>(since - seconds).count();
  const auto whole = static_cast<std::uint64_t>(seconds.count());
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Tested before multiplying because unsigned arithmetic would wrap silently; dividing the room
  // left by 1000 gives the largest second count that still fits.
  if (whole > (kMax - static_cast<std::uint64_t>(sub_millis)) / 1000) return kMax;
  return whole * 1000 + static_cast<std::uint64_t>(sub_millis);
}

std::uint64_t captured_at() noexcept { return millis_since_epoch(std::chrono::system_clock::now()); }

}  // namespace tarnwick::identifiers
