// The promises every image decoder keeps on any input, checked by each decoder's fuzz
// target: an image it gives is within the limits, holds exactly its pixels, and (when small
// enough to be cheap) goes through PNG encoding and decoding unchanged; a decoding for a
// preview gives such an image and a fitted size inside the box.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "image_preview/decoders.h"
#include "image_preview/png_encoder.h"
#include "image_preview/preview_limits.h"

namespace tarnwick::vault_runtime::image_preview {

inline void check(bool ok) {
  if (!ok) __builtin_trap();
}

inline void check_image(const Image& image) {
  const PixelLayout layout = image.layout;
  check(layout.channels >= 1 && layout.channels <= 4 &&
        (layout.bytes_per_sample == 1 || layout.bytes_per_sample == 2));
  check(within_limits(image.width, image.height, layout.bytes_per_pixel()));
  check(image.pixels.size() == image.row_bytes() * image.height);
  if (std::size_t{image.width} * image.height <= 4096) {
    const auto png = encode_png(image);
    check(png.has_value());
    const auto again = decode_png(png->view());
    check(again && again->width == image.width && again->height == image.height && again->layout == layout &&
          again->pixels == image.pixels);
  }
}

inline int check_decoder(std::optional<Image> (*decode)(std::span<const std::uint8_t>) noexcept,
                         const std::uint8_t* data, std::size_t size) {
  const std::optional<Image> image = decode(std::span(data, size));
  if (image) check_image(*image);
  return 0;
}

inline int check_preview_decoder(
    std::optional<PreviewSource> (*decode)(std::span<const std::uint8_t>) noexcept, const std::uint8_t* data,
    std::size_t size) {
  const std::optional<PreviewSource> source = decode(std::span(data, size));
  if (!source) return 0;
  check(source->fitted.width >= 1 && source->fitted.width <= kBoxWidth && source->fitted.height >= 1 &&
        source->fitted.height <= kBoxHeight);
  check_image(source->image);
  return 0;
}

}  // namespace tarnwick::vault_runtime::image_preview
