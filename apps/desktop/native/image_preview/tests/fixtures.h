// Small image files of every accepted format, made in memory with the formats' own encoders
// (BMP by hand), with exactly known pixels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image_preview/image.h"

namespace tarnwick::vault_runtime::image_preview::fixtures {

using Bytes = std::vector<std::uint8_t>;

// An image of the given samples (row after row, 16-bit samples in native order).
Image make_image(std::uint32_t width, std::uint32_t height, PixelLayout layout,
                 const std::vector<std::uint16_t>& samples);
// An image whose samples all differ from their neighbours' (no flat areas for an encoder to
// merge), alpha kept above 0.
Image pattern_image(std::uint32_t width, std::uint32_t height, PixelLayout layout);
// The samples of an 8-bit image, or the values of a 16-bit one.
std::vector<std::uint16_t> samples_of(const Image& image);

// PNG of raw rows exactly as the format stores them (packed below 8 bits, 16-bit samples
// big-endian); `palette` is RGB triples, `transparency` the tRNS chunk's bytes.
struct PngSpec {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int color_type = 0;
  int bit_depth = 8;
  bool interlaced = false;
  Bytes rows;
  Bytes palette;
  Bytes transparency;
};
Bytes png_file(const PngSpec& spec);
// Gray, gray + alpha, RGB or RGBA of an 8-bit or 16-bit image.
Bytes png_file(const Image& image, bool interlaced = false);
// Signature, header and an empty first data chunk: what a reader sees before the first
// pixel, and nothing after.
Bytes png_header_only(std::uint32_t width, std::uint32_t height, int color_type, int bit_depth);

// Baseline (or progressive) JPEG of an 8-bit gray or RGB image.
Bytes jpeg_file(const Image& image, bool progressive = false);
// Progressive JPEG of an 8-bit gray image in one scan per coefficient (64 scans), or, with
// `refined`, two per coefficient (128 scans).
Bytes scan_per_coefficient_jpeg(const Image& gray, bool refined);
// CMYK JPEG of raw C, M, Y, K samples, stored as given; `adobe` writes the Adobe marker that
// tells readers the samples are inverted.
Bytes cmyk_jpeg_file(std::uint32_t width, std::uint32_t height, const Bytes& cmyk, bool adobe);
// The file with its frame header patched to another size (no pixel data changes).
Bytes with_jpeg_size(Bytes jpeg, std::uint16_t width, std::uint16_t height);

struct GifFrame {
  std::uint16_t left = 0;
  std::uint16_t top = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  bool interlaced = false;
  Bytes indices;  // row by row, in display order
};
// GIF89a with a global color map (RGB triples, padded to a power of two) and, when
// `transparent` is not -1, a graphics control naming that index before every frame.
Bytes gif_file(std::uint16_t screen_width, std::uint16_t screen_height, const Bytes& palette,
               const std::vector<GifFrame>& frames, int transparent = -1);

// Uncompressed 24-bit (RGB) or 32-bit (RGBA) BMP with a 40-byte header, bottom-up unless
// `top_down`.
Bytes bmp_file(const Image& image, bool top_down = false);
// 8-bit palette BMP (`palette` RGB triples, at most 256) of `indices`, bottom-up.
Bytes bmp_palette_file(std::uint32_t width, std::uint32_t height, const Bytes& palette, const Bytes& indices);
// A 40-byte header declaring this size and 32 bits per pixel, with no pixel data.
Bytes bmp_header_only(std::uint32_t width, std::uint32_t height);

// Uncompressed TIFF of an 8-bit gray, gray + alpha, RGB or RGBA image (alpha as an
// unassociated extra sample), in strips of `rows_per_strip`.
Bytes tiff_file(const Image& image, std::uint32_t rows_per_strip = 4);
// The file with the single value of one of its fields patched.
Bytes with_tiff_field(Bytes tiff, std::uint16_t tag, std::uint32_t value);
// The file with its width and length tags patched to another size.
Bytes with_tiff_size(Bytes tiff, std::uint32_t width, std::uint32_t height);

// Lossless WebP of an 8-bit RGB or RGBA image.
Bytes webp_file(const Image& image);
// Lossy WebP (with its alpha plane for RGBA) of an 8-bit RGB or RGBA image.
Bytes lossy_webp_file(const Image& image, float quality = 90);
// An animation on a canvas of this size: each frame a lossless image at its (even) offset.
struct WebpFrame {
  Image image;
  int left = 0;
  int top = 0;
};
Bytes animated_webp_file(int canvas_width, int canvas_height, const std::vector<WebpFrame>& frames);
// A lossless file's own size fields patched (width and height up to 16384).
Bytes with_webp_size(Bytes webp, std::uint32_t width, std::uint32_t height);
// An animation's canvas size patched.
Bytes with_webp_canvas(Bytes webp, std::uint32_t width, std::uint32_t height);

}  // namespace tarnwick::vault_runtime::image_preview::fixtures
