// The promises every image decoder keeps on any input, checked by each decoder's fuzz
// target: an image it gives is within the limits, holds exactly its pixels, and (when small
// enough to be cheap) goes through PNG encoding and decoding unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "image_preview/decoders.h"
#include "image_preview/png_encoder.h"

namespace tarnwick::vault_runtime::image_preview {

inline void check(bool ok) {
  if (!ok) __builtin_trap();
}

inline int check_decoder(std::optional<Image> (*decode)(std::span<const std::uint8_t>) noexcept,
                         const std::uint8_t* data, std::size_t size) {
  const std::optional<Image> image = decode(std::span(data, size));
  if (!image) return 0;
  const PixelLayout layout = image->layout;
  check(layout.channels >= 1 && layout.channels <= 4 &&
        (layout.bytes_per_sample == 1 || layout.bytes_per_sample == 2));
  check(within_limits(image->width, image->height, layout.bytes_per_pixel()));
  check(image->pixels.size() == image->row_bytes() * image->height);
  if (std::size_t{image->width} * image->height <= 4096) {
    const auto png = encode_png(*image);
    check(png.has_value());
    const auto again = decode_png(png->view());
    check(again && again->width == image->width && again->height == image->height &&
          again->layout == layout && again->pixels == image->pixels);
  }
  return 0;
}

}  // namespace tarnwick::vault_runtime::image_preview
