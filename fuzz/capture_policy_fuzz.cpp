// The capture-policy plaintext reader on arbitrary bytes: it must refuse or return settings
// whose canonical form reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "adapters/vault_files/policy.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tarnwick::vault_files::CaptureSettings;
  auto settings = CaptureSettings::from_json(std::span<const std::uint8_t>(data, size));
  if (!settings) return 0;
  const auto json = settings->to_json();
  auto again = CaptureSettings::from_json(json.view());
  if (!again || !(*again == *settings)) std::abort();
  return 0;
}
