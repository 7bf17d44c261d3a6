// The image decoders, one per accepted format, and the detection that picks one.
//
// Every decoder reads outside bytes (any program's clipboard, or a file a copied reference
// names). Each checks the image's size against the limits of image.h from the header,
// before it decodes or allocates any pixel, gives nullopt for anything it cannot decode
// completely (damaged or truncated data, an unsupported variant), never writes to the
// standard streams and never throws.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "image_preview/image.h"

namespace tarnwick::vault_runtime::image_preview {

enum class ImageFormat { Png, Jpeg, Gif, Bmp, Tiff, Webp };

// The format named by the leading signature bytes; nullopt for anything else.
std::optional<ImageFormat> detect_format(std::span<const std::uint8_t> bytes) noexcept;

// Gray, gray + alpha, RGB or RGBA at 8 or 16 bits, as stored; a palette becomes RGB (RGBA
// with transparency), gray below 8 bits becomes 8-bit gray. Interlaced images are read
// whole. The file must run to its end chunk.
std::optional<Image> decode_png(std::span<const std::uint8_t> bytes) noexcept;
// 8-bit gray or RGB (CMYK is converted to RGB). The data must run to its end marker.
std::optional<Image> decode_jpeg(std::span<const std::uint8_t> bytes) noexcept;
// The first frame, placed on the logical screen as RGBA; the rest of the screen is
// transparent. Read record by record: nothing after the first frame is looked at.
std::optional<Image> decode_gif(std::span<const std::uint8_t> bytes) noexcept;
// 8-bit RGB, or RGBA when the file has an alpha mask; uncompressed or bit-field files only.
std::optional<Image> decode_bmp(std::span<const std::uint8_t> bytes) noexcept;
// The first directory as 8-bit RGBA, reduced to gray, gray + alpha or RGB when the file
// holds no more than that.
std::optional<Image> decode_tiff(std::span<const std::uint8_t> bytes) noexcept;
// 8-bit RGB, or RGBA when the file has alpha; of an animation, the first frame on the
// transparent canvas (RGBA).
std::optional<Image> decode_webp(std::span<const std::uint8_t> bytes) noexcept;

// detect_format, then the decoder of that format.
std::optional<Image> decode_image(std::span<const std::uint8_t> bytes) noexcept;

}  // namespace tarnwick::vault_runtime::image_preview
