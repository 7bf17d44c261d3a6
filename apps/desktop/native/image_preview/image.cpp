/*
 * Holds the size rule in one place: allocate_image applies it again itself, so no caller gets a
 * pixel buffer from it that is larger than within_limits allows.
 */
#include "image_preview/image.h"

#include "image_preview/preview_limits.h"

namespace tarnwick::vault_runtime::image_preview {

bool within_limits(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel) noexcept {
  // Zero sides are refused here, and the side check has to come before the product below, whose
  // 64-bit arithmetic relies on it.
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return false;
  // Both sides are at most 2^13, so the product cannot overflow for any pixel size below 2^38.
  return bytes_per_pixel <= kMaxPixelBytes && width * height * bytes_per_pixel <= kMaxPixelBytes;
}

std::optional<Image> allocate_image(std::uint64_t width, std::uint64_t height, PixelLayout layout) {
  if (!within_limits(width, height, layout.bytes_per_pixel())) return std::nullopt;
  Image image;
  image.width = static_cast<std::uint32_t>(width);
  image.height = static_cast<std::uint32_t>(height);
  image.layout = layout;
  image.pixels.resize(static_cast<std::size_t>(width * height * layout.bytes_per_pixel()));
  return image;
}

}  // namespace tarnwick::vault_runtime::image_preview
