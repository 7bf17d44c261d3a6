// The JPEG decoder on bytes of any shape.
#include "image_decoder_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnwick::vault_runtime::image_preview;
  return check_decoder(decode_jpeg, data, size);
}
