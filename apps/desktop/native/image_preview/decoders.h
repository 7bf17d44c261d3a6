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
#include "image_preview/resample.h"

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
// transparent canvas (RGBA). The memory limit covers what libwebp keeps of the image besides
// our output (see webp_decoder.cpp).
std::optional<Image> decode_webp(std::span<const std::uint8_t> bytes) noexcept;

// detect_format, then the decoder of that format.
std::optional<Image> decode_image(std::span<const std::uint8_t> bytes) noexcept;

// An image decoded for its preview, and the size the preview takes: fit_to_box of the size
// the image is stored at.
struct PreviewSource {
  Image image;
  Size fitted;
};

// Decoding for a preview: the formats whose libraries can decode an image smaller than it is
// stored do so, as far as the fit allows; the others decode whole. The pixels may differ
// slightly from those of a whole decoding followed by the box resampling. Images are
// accepted or refused as by the whole decoders.
//   JPEG: libjpeg's DCT scaling by n/8, the smallest n whose output still covers the fitted
//   size in both directions (jpeg_preview_eighths).
//   WebP: libwebp's scaler straight to the fitted size, when that is smaller.
std::optional<PreviewSource> decode_jpeg_for_preview(std::span<const std::uint8_t> bytes) noexcept;
std::optional<PreviewSource> decode_webp_for_preview(std::span<const std::uint8_t> bytes) noexcept;
std::optional<PreviewSource> decode_for_preview(std::span<const std::uint8_t> bytes) noexcept;

// The n of the n/8 scale at which a JPEG of this stored size is decoded for its preview.
std::uint32_t jpeg_preview_eighths(std::uint32_t width, std::uint32_t height) noexcept;

}  // namespace tarnwick::vault_runtime::image_preview
