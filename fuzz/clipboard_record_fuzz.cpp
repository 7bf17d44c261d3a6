// Decodes arbitrary bytes as a plaintext clipboard record; whatever decodes must encode back to
// exactly the same bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "core/domain/clipboard_record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  auto decoded = tarnwick::core::ClipboardRecord::decode(input);
  if (!decoded.ok()) return 0;
  auto encoded = decoded->encode();
  if (!encoded.ok()) std::abort();
  const auto view = encoded->view();
  if (view.size() != size || !std::equal(view.begin(), view.end(), input.begin())) std::abort();
  return 0;
}
