// Fixed values of the image previews, in one place.
#pragma once

#include <cstdint>
#include <string_view>

namespace tarnwick::vault_runtime::image_preview {

// Decoding limits, checked from each header before any pixel is decoded.
inline constexpr std::uint32_t kMaxSide = 8192;
inline constexpr std::uint64_t kMaxPixelBytes = 64ull * 1024 * 1024;

// The box a preview is fitted into; small images are enlarged until they touch it.
inline constexpr std::uint32_t kBoxWidth = 720;
inline constexpr std::uint32_t kBoxHeight = 480;

// Every answer starts with this, followed by the standard padded Base64 of a PNG file.
inline constexpr std::string_view kDataUrlPrefix = "data:image/png;base64,";

// zlib level of the preview's PNG. The preview is made under the vault's main lock: the
// fastest level encodes a 480 x 480 photograph about seven times faster than the default
// one, for an answer about a fifth larger (and screenshots come out smaller).
inline constexpr int kPngCompressionLevel = 1;

// libjpeg: the memory one decoding may take. A progressive image keeps two bytes of
// coefficients per sample of every component until its last scan: up to 171 MiB for the
// largest image the pixel limit lets through (CMYK, decoded to 3 bytes per pixel). The
// coefficients are not pixels: kMaxPixelBytes bounds the image decoded from them (which a
// preview decodes reduced), and this bound holds the coefficients and the rest.
inline constexpr std::uint64_t kMaxJpegMemoryBytes = 3 * kMaxPixelBytes;

// libjpeg: scans of one progressive image. Each scan passes over every coefficient of the
// image, so a file of thousands of tiny scans would keep the decoder busy for minutes;
// ordinary encoders write about ten.
inline constexpr int kMaxJpegScans = 100;

// libpng: the most memory one ancillary chunk may take. Only the chunks the pixels need
// (palette, transparency) are read at all; the rest are skipped unread.
inline constexpr std::uint64_t kMaxPngChunkBytes = 1024 * 1024;

}  // namespace tarnwick::vault_runtime::image_preview
