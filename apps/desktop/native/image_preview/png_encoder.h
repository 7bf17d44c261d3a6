// PNG encoding of a preview.
#pragma once

#include <optional>

#include "common/secret.h"
#include "image_preview/image.h"

namespace tarnwick::vault_runtime::image_preview {

// The image as a PNG file of the same layout (gray, gray + alpha, RGB or RGBA at 8 or 16
// bits), with libpng's default filters at kPngCompressionLevel; nullopt when encoding fails.
std::optional<SecretBytes> encode_png(const Image& image) noexcept;

}  // namespace tarnwick::vault_runtime::image_preview
