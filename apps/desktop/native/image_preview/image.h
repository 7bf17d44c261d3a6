// A decoded image in memory, and the limits every decoder checks before it decodes pixels.
#pragma once

#include <cstdint>
#include <optional>

#include "common/secret.h"

namespace tarnwick::vault_runtime::image_preview {

// Interleaved samples: 1 gray, 2 gray + alpha, 3 RGB, 4 RGBA; 8 or 16 bits each.
struct PixelLayout {
  std::uint8_t channels = 4;
  std::uint8_t bytes_per_sample = 1;

  std::uint32_t bytes_per_pixel() const noexcept { return std::uint32_t{channels} * bytes_per_sample; }
  friend bool operator==(const PixelLayout&, const PixelLayout&) = default;
};

// Rows top to bottom without padding; 16-bit samples in native byte order. The pixels are
// clipboard content, so they live in a wiping buffer.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelLayout layout;
  SecretBytes pixels;

  std::size_t row_bytes() const noexcept { return std::size_t{width} * layout.bytes_per_pixel(); }
};

// Whether an image of this size may be decoded: both sides from 1 to kMaxSide and
// width x height x bytes per pixel within kMaxPixelBytes, in 64-bit arithmetic.
bool within_limits(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel) noexcept;

// A zeroed image of this size and layout, or nullopt when it is not within_limits.
std::optional<Image> allocate_image(std::uint64_t width, std::uint64_t height, PixelLayout layout);

}  // namespace tarnwick::vault_runtime::image_preview
