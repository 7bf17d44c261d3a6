// The manifest reader on arbitrary bytes: it must refuse or return a header whose canonical
// encoding reads back as the same header.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "adapters/vault_files/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tarnwick::vault_files::VaultHeader;
  auto header = VaultHeader::parse(std::span<const std::uint8_t>(data, size));
  if (!header.ok()) return 0;
  auto encoded = header->encode();
  if (!encoded.ok()) std::abort();
  auto again = VaultHeader::parse(*encoded);
  if (!again.ok() || !(*again == *header)) std::abort();
  return 0;
}
