// Each decoder on small files of its format, with exactly known pixels.
#include <png.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "image_preview/decoders.h"
#include "image_preview/tests/fixtures.h"

namespace tarnwick::vault_runtime::image_preview {
namespace {

using namespace fixtures;
using Samples = std::vector<std::uint16_t>;

// The first number is the channel count and the second the bytes per sample, so kRgba is four
// one-byte samples per pixel and PixelLayout{3, 2} is 16-bit RGB.
constexpr PixelLayout kGray{1, 1};
constexpr PixelLayout kGrayAlpha{2, 1};
constexpr PixelLayout kRgb{3, 1};
constexpr PixelLayout kRgba{4, 1};

// The truncated entries pin down how much of a signature is needed: seven of the eight PNG bytes,
// two JPEG bytes or a lone B give no format.
TEST(DetectFormat, ReadsTheLeadingSignatureOnly) {
  struct Case {
    std::string bytes;
    std::optional<ImageFormat> format;
  };
  using F = ImageFormat;
  // Signatures holding a zero byte carry an explicit length, since a string built from a plain
  // literal would end at the first zero. RIFF alone is not enough: the WAVE entry differs from the
  // WebP one only from byte 8 on.
  const Case cases[] = {
      {std::string("\x89PNG\r\n\x1A\n", 8), F::Png},
      {"\xFF\xD8\xFF\xE0", F::Jpeg},
      {"GIF87a", F::Gif},
      {"GIF89a", F::Gif},
      {"BM", F::Bmp},
      {std::string("II*\0", 4), F::Tiff},
      {std::string("MM\0*", 4), F::Tiff},
      {std::string("II+\0", 4), F::Tiff},  // big TIFF
      {std::string("RIFF\x10\0\0\0WEBPVP8L", 16), F::Webp},
      {"", std::nullopt},
      {std::string("\x89PNG\r\n\x1A", 7), std::nullopt},
      {"\xFF\xD8", std::nullopt},
      {"GIF88a", std::nullopt},
      {std::string("RIFF\x10\0\0\0WAVEfmt ", 16), std::nullopt},
      {"B", std::nullopt},
      {"<svg xmlns=\"http://www.w3.org/2000/svg\"/>", std::nullopt},
      {std::string("\0\0\1\0", 4), std::nullopt},  // an icon file: not one of the six
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    // The span views the string's own characters without copying them, so it is valid only as long
    // as the case is.
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size());
    EXPECT_EQ(detect_format(bytes), c.format);
  }
}

// One file with the decoder to run on it and the exact result to expect. The default tolerance of
// 0 turns the near comparison into an equality; a case raises it only where the decoding itself
// rounds.
struct LosslessCase {
  std::string name;
  Bytes file;
  std::optional<Image> (*decode)(std::span<const std::uint8_t>) noexcept;
  std::uint32_t width;
  std::uint32_t height;
  PixelLayout layout;
  Samples samples;
  int tolerance = 0;
};

// Expected samples of a palette image with alpha. An index past the end of the alphas is opaque,
// as in PNG: with alphas {255, 128}, index 1 of the PNG palette below gives 200, 100, 0, 128 and
// index 2 gives 0, 255, 0, 255.
Samples rgba_from_palette(const Bytes& palette, const Bytes& alphas, const Bytes& indices) {
  Samples out;
  for (const std::uint8_t i : indices) {
    out.insert(out.end(), {palette[i * 3], palette[i * 3 + 1], palette[i * 3 + 2]});
    out.push_back(i < alphas.size() ? alphas[i] : 255);
  }
  return out;
}

// The same image through the six formats and their stored layouts: every sample as stored.
TEST(Decoders, GiveTheStoredPixelsInTheStoredLayout) {
  // Sides that differ expose a swap of width and height, and odd widths expose row padding: five
  // RGB pixels take 15 bytes, which a BMP row pads to 16.
  const Image rgba = pattern_image(5, 4, kRgba);
  const Image rgb = pattern_image(5, 6, kRgb);
  const Image gray = pattern_image(7, 3, kGray);
  const Image gray_alpha = pattern_image(3, 5, kGrayAlpha);
  const Image rgb16 = pattern_image(9, 7, PixelLayout{3, 2});
  const Image gray16 = pattern_image(3, 3, PixelLayout{1, 2});

  // Two bits per index, a four-color palette whose second color is half transparent.
  const Bytes palette = {10, 20, 30, 200, 100, 0, 0, 255, 0, 9, 9, 9};
  // Two alphas for four colors: the last two colors must come out opaque.
  const Bytes palette_alpha = {255, 128};
  // These are the indices packed into the PNG rows below, leftmost pixel in the highest bits:
  // 0b00011011 holds 0, 1, 2, 3 and 0b11100100 holds 3, 2, 1, 0.
  const Bytes indices = {0, 1, 2, 3, 3, 2, 1, 0};
  const PngSpec palette_png{
      4, 2, PNG_COLOR_TYPE_PALETTE, 2, false, {0b00011011, 0b11100100}, palette, palette_alpha};
  // One bit per pixel of gray expands to 0 and 255.
  const PngSpec bilevel_png{10, 1, PNG_COLOR_TYPE_GRAY, 1, false, {0b10110000, 0b01000000}, {}, {}};
  // 8-bit gray with one value marked transparent becomes gray + alpha.
  const PngSpec keyed_gray_png{3, 1, PNG_COLOR_TYPE_GRAY, 8, false, {5, 7, 5}, {}, {0, 7}};

  // Four colors fill a GIF color table exactly, and no transparent index is passed for this file,
  // so each expected alpha is 255.
  const Bytes gif_palette = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};
  const Bytes gif_indices = {0, 1, 2, 3, 3, 2, 1, 0, 1, 1, 2, 2};

  const LosslessCase cases[] = {
      {"png rgba", png_file(rgba), decode_png, 5, 4, kRgba, samples_of(rgba)},
      {"png rgb interlaced", png_file(rgb, true), decode_png, 5, 6, kRgb, samples_of(rgb)},
      {"png gray", png_file(gray), decode_png, 7, 3, kGray, samples_of(gray)},
      {"png gray alpha", png_file(gray_alpha), decode_png, 3, 5, kGrayAlpha, samples_of(gray_alpha)},
      {"png rgb 16-bit interlaced", png_file(rgb16, true), decode_png, 9, 7, PixelLayout{3, 2},
       samples_of(rgb16)},
      {"png gray 16-bit", png_file(gray16), decode_png, 3, 3, PixelLayout{1, 2}, samples_of(gray16)},
      {"png palette with transparency", png_file(palette_png), decode_png, 4, 2, kRgba,
       rgba_from_palette(palette, palette_alpha, indices)},
      {"png 1-bit gray",
       png_file(bilevel_png),
       decode_png,
       10,
       1,
       kGray,
       {255, 0, 255, 255, 0, 0, 0, 0, 0, 255}},
      {"png keyed gray", png_file(keyed_gray_png), decode_png, 3, 1, kGrayAlpha, {5, 255, 7, 0, 5, 255}},
      {"gif", gif_file(4, 3, gif_palette, {{0, 0, 4, 3, false, gif_indices}}), decode_gif, 4, 3, kRgba,
       rgba_from_palette(gif_palette, {255, 255, 255, 255}, gif_indices)},
      {"bmp rgb bottom-up", bmp_file(rgb), decode_bmp, 5, 6, kRgb, samples_of(rgb)},
      {"bmp rgba top-down", bmp_file(rgba, true), decode_bmp, 5, 4, kRgba, samples_of(rgba)},
      {"bmp palette", bmp_palette_file(4, 2, palette, indices), decode_bmp, 4, 2, kRgb,
       [&] {
         // A BMP palette has no alpha here, so the expected layout is RGB with three samples per
         // index.
         Samples s;
         for (const std::uint8_t i : indices)
           s.insert(s.end(), {palette[i * 3], palette[i * 3 + 1], palette[i * 3 + 2]});
         return s;
       }()},
      {"tiff rgb", tiff_file(rgb), decode_tiff, 5, 6, kRgb, samples_of(rgb)},
      // libtiff premultiplies color by alpha; the decoder divides it out again.
      {"tiff rgba", tiff_file(rgba, 1), decode_tiff, 5, 4, kRgba, samples_of(rgba), 3},
      {"tiff gray", tiff_file(gray), decode_tiff, 7, 3, kGray, samples_of(gray)},
      {"tiff gray alpha", tiff_file(gray_alpha), decode_tiff, 3, 5, kGrayAlpha, samples_of(gray_alpha)},
      {"webp rgb", webp_file(rgb), decode_webp, 5, 6, kRgb, samples_of(rgb)},
      {"webp rgba", webp_file(rgba), decode_webp, 5, 4, kRgba, samples_of(rgba)},
  };
  for (const LosslessCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto image = c.decode(c.file);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width, c.width);
    EXPECT_EQ(image->height, c.height);
    EXPECT_EQ(image->layout, c.layout);
    const Samples got = samples_of(*image);
    // The sizes must match before the loop, which indexes both lists by the same position.
    ASSERT_EQ(got.size(), c.samples.size());
    for (std::size_t i = 0; i < got.size(); ++i)
      ASSERT_NEAR(got[i], c.samples[i], c.tolerance) << "sample " << i;
    // The same file must also get through the entry point that finds the format itself. Only
    // success is checked, as the pixels were compared above.
    EXPECT_TRUE(decode_image(c.file).has_value());
  }
}

// The frame lands at its place on the screen; around it, and at the transparent index, the
// screen stays transparent; later frames are not drawn.
TEST(Decoders, GifGivesItsFirstFrameOnTheScreen) {
  const Bytes palette = {0, 0, 0, 250, 0, 0, 0, 250, 0};
  // 3 x 5 frame at (1, 2) of a 5 x 8 screen, interlaced, index 0 transparent.
  const Bytes first = {1, 2, 0, 2, 1, 2, 0, 0, 1, 1, 2, 2, 0, 1, 2};
  // The second frame covers the whole screen with index 2, so drawing it by mistake would change
  // pixels all over the result.
  const Bytes second(5 * 8, 2);
  const Bytes file = gif_file(5, 8, palette, {{1, 2, 3, 5, true, first}, {0, 0, 5, 8, false, second}}, 0);

  const auto image = decode_gif(file);
  ASSERT_TRUE(image.has_value());
  ASSERT_EQ(image->width, 5u);
  ASSERT_EQ(image->height, 8u);
  // Starting from zeros makes each pixel outside the frame transparent black, alpha included.
  Samples expected(5 * 8 * 4, 0);
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 3; ++x) {
      const std::uint8_t i = first[y * 3 + x];
      // The transparent index leaves the screen as it was, which means all four samples stay 0
      // rather than taking the palette's color.
      if (i == 0) continue;
      // The frame's offset is added before scaling to samples: its top left pixel lands at (2 * 5
      // + 1) * 4 = 44.
      const std::size_t at = ((y + 2) * 5 + (x + 1)) * 4;
      expected[at] = palette[i * 3];
      expected[at + 1] = palette[i * 3 + 1];
      expected[at + 2] = palette[i * 3 + 2];
      expected[at + 3] = 255;
    }
  }
  EXPECT_EQ(samples_of(*image), expected);
}

TEST(Decoders, WebpAnimationGivesItsFirstFrameOnTheCanvas) {
  const Image frame = pattern_image(4, 2, kRgba);
  const Image later = pattern_image(10, 6, kRgba);
  // The offsets are even because WebP stores frame positions in units of two pixels. At top 4, the
  // two-row frame ends exactly at the canvas height of 6. The later frame fills the canvas, so it
  // would show if it were drawn.
  const Bytes file = animated_webp_file(10, 6, {{frame, 2, 4}, {later, 0, 0}});

  const auto image = decode_webp(file);
  ASSERT_TRUE(image.has_value());
  ASSERT_EQ(image->width, 10u);
  ASSERT_EQ(image->height, 6u);
  EXPECT_EQ(image->layout, kRgba);
  Samples expected(10 * 6 * 4, 0);
  const Samples frame_samples = samples_of(frame);
  for (int y = 0; y < 2; ++y) {
    // A frame row is 4 pixels of 4 samples, hence 16. The first one starts at sample (4 * 10 + 2)
    // * 4 = 168 of the canvas.
    for (int i = 0; i < 4 * 4; ++i) expected[((y + 4) * 10 + 2) * 4 + i] = frame_samples[y * 16 + i];
  }
  EXPECT_EQ(samples_of(*image), expected);
}

// Lossy: a smooth image comes back close to its samples, in its stored layout.
TEST(Decoders, JpegGivesGrayOrRgb) {
  // Gentle slopes survive JPEG's quantization well. The largest sample, at x 23, y 15 and channel
  // 2 of the RGB image, is 40 + 92 + 45 + 60 = 237, so nothing wraps at 8 bits.
  const auto smooth = [](std::uint32_t width, std::uint32_t height, PixelLayout layout) {
    Samples s;
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) {
        for (int c = 0; c < layout.channels; ++c)
          s.push_back(static_cast<std::uint16_t>(40 + 4 * x + 3 * y + 30 * c));
      }
    }
    return make_image(width, height, layout, s);
  };
  struct Case {
    std::string name;
    Image image;
    bool progressive;
  };
  const Case cases[] = {
      {"gray", smooth(16, 8, kGray), false},
      {"rgb", smooth(24, 16, kRgb), false},
      {"rgb progressive", smooth(24, 16, kRgb), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto image = decode_jpeg(jpeg_file(c.image, c.progressive));
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width, c.image.width);
    EXPECT_EQ(image->height, c.image.height);
    EXPECT_EQ(image->layout, c.image.layout);
    const Samples got = samples_of(*image);
    const Samples want = samples_of(c.image);
    // The margin of 6 absorbs the loss of quantization and of the color conversion, while swapped
    // channels, which differ by at least 30, would still fail.
    for (std::size_t i = 0; i < want.size(); ++i) ASSERT_NEAR(got[i], want[i], 6) << "sample " << i;
  }
}

// Red ink (C 0, M Y full, K 0) is red on screen whether the file stores ink plainly or, as the
// Adobe marker says, inverted.
TEST(Decoders, JpegConvertsCmykToRgb) {
  for (const bool adobe : {false, true}) {
    SCOPED_TRACE(adobe ? "adobe" : "plain");
    // One ink fills the whole 8 x 8 image, so there is no detail to lose and a margin of 3 is
    // enough.
    const Bytes ink = {0, 255, 255, 0};
    Bytes stored;
    for (int i = 0; i < 8 * 8; ++i) {
      // The inverted file holds 255, 0, 0, 255 for the same ink. A decoder that ignored the marker
      // would not give red for both files.
      for (const std::uint8_t v : ink) stored.push_back(adobe ? static_cast<std::uint8_t>(255 - v) : v);
    }
    const auto image = decode_jpeg(cmyk_jpeg_file(8, 8, stored, adobe));
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->layout, kRgb);
    const Samples got = samples_of(*image);
    for (std::size_t i = 0; i < got.size(); i += 3) {
      ASSERT_NEAR(got[i], 255, 3);
      ASSERT_NEAR(got[i + 1], 0, 3);
      ASSERT_NEAR(got[i + 2], 0, 3);
    }
  }
}

}  // namespace
}  // namespace tarnwick::vault_runtime::image_preview
