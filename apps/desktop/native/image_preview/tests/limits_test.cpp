// What the decoders refuse: damaged and truncated files, and images over the limits, which
// are refused from their headers before any pixel memory is taken.
#include <png.h>
#include <tiffio.h>

#include <gtest/gtest.h>

#include <cstring>

#include "image_preview/decoders.h"
#include "image_preview/preview_limits.h"
#include "image_preview/tests/fixtures.h"
#include "testing/allocation_watch.h"

namespace tarnwick::vault_runtime::image_preview {
namespace {

using namespace fixtures;

constexpr PixelLayout kRgb{3, 1};
constexpr PixelLayout kRgba{4, 1};

struct NamedFile {
  std::string name;
  Bytes bytes;
};

// One file of each format (two of WebP: still and animated) of the given size.
std::vector<NamedFile> one_of_each(std::uint32_t width, std::uint32_t height) {
  const Image rgb = pattern_image(width, height, kRgb);
  const Image rgba = pattern_image(width, height, kRgba);
  Bytes indices(std::size_t{width} * height);
  for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<std::uint8_t>(i % 7);
  const Bytes palette = {0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9, 200, 100, 50};
  const auto w16 = static_cast<std::uint16_t>(width);
  const auto h16 = static_cast<std::uint16_t>(height);
  return {
      {"png", png_file(rgba)},
      {"jpeg", jpeg_file(rgb)},
      {"gif", gif_file(w16, h16, palette, {{0, 0, w16, h16, false, indices}})},
      {"bmp", bmp_file(rgb)},
      {"tiff", tiff_file(rgb)},
      {"webp", webp_file(rgba)},
      // Two frames: a single frame is written as a still image.
      {"webp animation",
       animated_webp_file(static_cast<int>(width), static_cast<int>(height), {{rgba, 0, 0}, {rgba, 0, 0}})},
  };
}

TEST(Limits, WithinLimitsIsCheckedIn64Bits) {
  struct Case {
    std::uint64_t width, height, bytes_per_pixel;
    bool within;
  };
  const Case cases[] = {
      {4096, 4096, 4, true},  // 64 MiB exactly
      {4096, 4097, 4, false},
      {2000, 2000, 4, true},
      {8192, 8192, 1, true},
      {8192, 8192, 4, false},  // 256 MiB
      {8192, 8192, 2, false},
      {8193, 10, 1, false},
      {10, 8193, 1, false},
      {0, 10, 4, false},
      {10, 0, 4, false},
      {1ull << 32, 1ull << 32, 1, false},  // would wrap a 64-bit product of the sides
      {1, 1, 1ull << 62, false},           // would wrap the product with the pixel size
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "x" +
                 std::to_string(c.bytes_per_pixel));
    EXPECT_EQ(within_limits(c.width, c.height, c.bytes_per_pixel), c.within);
  }
}

TEST(Limits, NoSideMayExceed8192Pixels) {
  for (const auto& [width, height, decodes] :
       {std::tuple{8192u, 10u, true}, {8193u, 10u, false}, {10u, 8193u, false}}) {
    for (const NamedFile& file : one_of_each(width, height)) {
      SCOPED_TRACE(file.name + " " + std::to_string(width) + "x" + std::to_string(height));
      EXPECT_EQ(decode_image(file.bytes).has_value(), decodes);
    }
  }
}

// Each file declares 8192 x 8192 pixels of 3 or 4 bytes (192 or 256 MiB) and holds only a
// small image or none: refused without any block near that size being asked for.
TEST(Limits, AnOversizedHeaderIsRefusedWithoutALargeAllocation) {
  const std::vector<NamedFile> small = one_of_each(16, 16);
  const auto file = [&](const std::string& name) {
    for (const NamedFile& f : small) {
      if (f.name == name) return f.bytes;
    }
    throw std::invalid_argument(name);
  };
  Bytes gif = file("gif");
  gif[6] = gif[8] = 0x00;
  gif[7] = gif[9] = 0x20;  // logical screen 8192 x 8192
  const NamedFile cases[] = {
      {"png header only", png_header_only(8192, 8192, PNG_COLOR_TYPE_RGB_ALPHA, 8)},
      {"png 16-bit gray header only", png_header_only(8192, 8192, PNG_COLOR_TYPE_GRAY, 16)},
      {"jpeg", with_jpeg_size(file("jpeg"), 8192, 8192)},
      {"gif", gif},
      {"bmp header only", bmp_header_only(8192, 8192)},
      {"tiff", with_tiff_size(file("tiff"), 8192, 8192)},
      {"webp", with_webp_size(file("webp"), 8192, 8192)},
      {"webp animation", with_webp_canvas(file("webp animation"), 8192, 8192)},
  };
  for (const NamedFile& c : cases) {
    SCOPED_TRACE(c.name);
    testing::AllocationWatch watch;
    EXPECT_FALSE(decode_image(c.bytes).has_value());
    EXPECT_LT(watch.largest(), 1u << 20);
  }
}

// A flat image: a decoder's buffers are as large for it as for any picture, and every encoder
// makes its file quickly.
Image flat(std::uint32_t width, std::uint32_t height, PixelLayout layout) {
  Image image = allocate_image(width, height, layout).value();
  std::memset(image.pixels.data(), 90, image.pixels.size());
  return image;
}

// A 32-bit BMP of flat pixels, written without going pixel by pixel.
Bytes flat_bmp(std::uint32_t width, std::uint32_t height) {
  Bytes file = bmp_header_only(width, height);
  file.resize(file.size() + std::size_t{width} * height * 4, 90);
  return file;
}

// What one decoding for a preview holds at its peak, at the largest size of each format the
// limits accept: the pixels within the memory limit, beside at most 1 MiB of the libraries'
// tables and buffers of a few rows. libwebp's own frame of a lossless image counts as pixels: a
// 4096 x 4096 one leaves no room for the preview's and is refused before it is decoded.
// (libjpeg's coefficients of a progressive image are not pixels; kMaxJpegMemoryBytes bounds
// them.)
TEST(Limits, EachDecodingForAPreviewStaysWithinThePixelMemoryLimit) {
  constexpr std::size_t kNotPixels = 1 << 20;
  const struct {
    const char* name;
    Bytes file;
    bool accepted;
  } rows[] = {
      {"webp lossless, the largest square that fits", webp_file(flat(4059, 4059, kRgba)), true},
      {"webp lossless 4096 x 4096", webp_file(flat(4096, 4096, kRgba)), false},
      {"webp lossy with alpha 4096 x 4096", lossy_webp_file(flat(4096, 4096, kRgba)), true},
      {"webp animation whose first frame leaves part of its canvas",
       animated_webp_file(4096, 2048, {{flat(4000, 2000, kRgba), 2, 2}, {flat(8, 8, kRgba), 0, 0}}), true},
      {"bmp 4096 x 4096", flat_bmp(4096, 4096), true},
      {"jpeg 4096 x 4096", jpeg_file(flat(4096, 4096, kRgb)), true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    testing::AllocationWatch watch;
    EXPECT_EQ(decode_for_preview(row.file).has_value(), row.accepted);
    EXPECT_LE(watch.peak(), kMaxPixelBytes + kNotPixels);
    if (!row.accepted) {
      EXPECT_LT(watch.peak(), kNotPixels) << "refused before its memory was taken";
    }
  }
}

// What libtiff cannot turn into pixels (here: 32-bit samples) is refused before the image's
// memory is taken, like an oversized header.
TEST(Limits, AnUnreadableTiffIsRefusedWithoutALargeAllocation) {
  const Bytes gray = tiff_file(pattern_image(16, 16, PixelLayout{1, 1}));
  const Bytes file = with_tiff_field(with_tiff_size(gray, 4096, 4096), TIFFTAG_BITSPERSAMPLE, 32);
  testing::AllocationWatch watch;
  EXPECT_FALSE(decode_tiff(file).has_value());
  EXPECT_LT(watch.largest(), 1u << 20);
}

// Every prefix of a whole file gives nothing: a decoder must not fill in what is missing.
// A GIF ends with a trailer byte after its frames, which is not needed for the first frame.
TEST(Limits, EveryTruncatedFileGivesNothing) {
  for (const NamedFile& file : one_of_each(16, 16)) {
    SCOPED_TRACE(file.name);
    ASSERT_TRUE(decode_image(file.bytes).has_value());
    const std::size_t needed = file.name == "gif" ? file.bytes.size() - 1 : file.bytes.size();
    for (std::size_t n = 0; n < needed; ++n) {
      ASSERT_FALSE(decode_image(std::span(file.bytes).first(n)).has_value())
          << n << " of " << file.bytes.size();
    }
  }
}

TEST(Limits, DamagedInputGivesNothing) {
  const auto bytes = [](std::string_view text) {
    return Bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                 reinterpret_cast<const std::uint8_t*>(text.data()) + text.size());
  };
  const NamedFile cases[] = {
      {"empty", {}},
      {"junk after a gif signature", bytes("GIF89a this is not a picture at all, just text")},
      {"junk after a png signature", bytes("\x89PNG\r\n\x1A\n and then some text of no use")},
      {"riff text", bytes(std::string_view("RIFF\x20\0\0\0WEBPVP8 this is not a bitstream", 36))},
      {"plain text", bytes("public.utf8-plain-text")},
  };
  for (const NamedFile& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(decode_image(c.bytes).has_value());
    // The decoders are also safe on data of another format.
    for (const auto decode : {decode_png, decode_jpeg, decode_gif, decode_bmp, decode_tiff, decode_webp}) {
      EXPECT_FALSE(decode(c.bytes).has_value());
    }
  }
}

// Each scan of a progressive image passes over all of it, so the number of scans is capped.
TEST(Limits, AJpegOfMoreThan100ScansGivesNothing) {
  const Image gray = pattern_image(16, 16, PixelLayout{1, 1});
  EXPECT_TRUE(decode_jpeg(scan_per_coefficient_jpeg(gray, false)).has_value());  // 64 scans
  EXPECT_FALSE(decode_jpeg(scan_per_coefficient_jpeg(gray, true)).has_value());  // 128 scans
}

// A BMP that names a palette entry it does not hold would show whatever was in memory.
TEST(Limits, BmpIndexPastItsPaletteGivesNothing) {
  const Bytes palette = {1, 2, 3, 4, 5, 6};
  EXPECT_TRUE(decode_bmp(bmp_palette_file(3, 2, palette, {0, 1, 0, 1, 1, 0})).has_value());
  EXPECT_FALSE(decode_bmp(bmp_palette_file(3, 2, palette, {0, 1, 0, 1, 2, 0})).has_value());
}

}  // namespace
}  // namespace tarnwick::vault_runtime::image_preview
