// Decodes arbitrary bytes as a recovery profile; whatever decodes must encode back to exactly the
// same bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "core/domain/recovery_profile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  auto decoded = tarnwick::core::RecoveryProfile::decode(input);
  if (!decoded.ok()) return 0;
  auto encoded = decoded->encode();
  if (!encoded.ok()) std::abort();
  if (encoded->size() != size || !std::equal(encoded->begin(), encoded->end(), input.begin())) std::abort();
  return 0;
}
