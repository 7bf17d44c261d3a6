// The JPEG decoder, whole and for a preview, on bytes of any shape.
#include "image_decoder_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnwick::vault_runtime::image_preview;
  check_decoder(decode_jpeg, data, size);
  return check_preview_decoder(decode_jpeg_for_preview, data, size);
}
