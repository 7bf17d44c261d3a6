// Fitting an image into the preview box, and the resampling that takes it there.
#pragma once

#include <cstdint>

#include "image_preview/image.h"

namespace tarnwick::vault_runtime::image_preview {

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// The size of a width x height image (both at least 1) scaled by the smaller of
// kBoxWidth / width and kBoxHeight / height, each side rounded to the nearest integer and
// at least 1. The factor may exceed 1: small images are enlarged until they touch the box.
Size fit_to_box(std::uint32_t width, std::uint32_t height) noexcept;

// `image` resampled to exactly `size` (both sides at least 1), in the same layout, each
// direction on its own: where the output is smaller, an output pixel is the mean of the
// source pixels it covers, weighted by how much of each it covers (an output pixel that
// covers whole pixels only is their plain mean); where it is not smaller, an output pixel
// is interpolated linearly between the two source pixels nearest its centre (the outermost
// pixels extend to the edges). Samples are rounded to the nearest value.
Image resize(const Image& image, Size size);

}  // namespace tarnwick::vault_runtime::image_preview
