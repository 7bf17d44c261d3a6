// Decoding for a preview: large JPEG and WebP images are decoded reduced, no smaller than the
// fit needs, to nearly the same picture as a whole decoding resampled.
#include <gtest/gtest.h>

#include <cstdlib>

#include "image_preview/decoders.h"
#include "image_preview/resample.h"
#include "image_preview/tests/fixtures.h"

namespace tarnwick::vault_runtime::image_preview {
namespace {

using namespace fixtures;

TEST(PreviewDecoding, JpegScaleIsTheSmallestEighthThatCoversTheFit) {
  const struct {
    std::uint32_t width, height, eighths;
  } rows[] = {
      {4096, 4096, 1},  // 512 x 512 covers 480 x 480
      {8192, 8192, 1},  // 1024 x 1024
      {2880, 1920, 2},  // exactly 720 x 480
      {1440, 960, 4},   // exactly 720 x 480
      {1600, 1600, 3},  // 600 x 600; at 2/8, 400 would not cover 480
      {1000, 2000, 2},  // 250 x 500 covers 240 x 480
      {8192, 1, 1},     // 1024 x 1 covers 720 x 1
      {5000, 10, 2},    // 1250 x 3 covers 720 x 1; at 1/8, 625 would not
      {721, 481, 8},    // barely larger than the box: whole
      {100, 100, 8},    // enlarged: whole
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.width) + "x" + std::to_string(row.height));
    EXPECT_EQ(jpeg_preview_eighths(row.width, row.height), row.eighths);
  }
}

// A smooth picture (no detail finer than a few pixels), on which the ways of shrinking agree.
Image smooth(std::uint32_t width, std::uint32_t height, PixelLayout layout) {
  std::vector<std::uint16_t> samples;
  samples.reserve(std::size_t{width} * height * layout.channels);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      for (int c = 0; c < layout.channels; ++c) {
        samples.push_back(c == 3 ? 255
                                 : static_cast<std::uint16_t>(
                                       (x * (c + 2) + y * (4 - c)) * 200 / (width + height) / 5 + 20));
      }
    }
  }
  return make_image(width, height, layout, samples);
}

TEST(PreviewDecoding, ReducedDecodingMatchesTheWholeDecodingResampled) {
  const PixelLayout gray{1, 1};
  const PixelLayout rgb{3, 1};
  const PixelLayout rgba{4, 1};
  struct Row {
    std::string name;
    Bytes file;
    Size decoded;  // what the preview decoding gives
    Size fitted;
  };
  const Row rows[] = {
      {"jpeg gray at 4/8", jpeg_file(smooth(1440, 960, gray)), {720, 480}, {720, 480}},
      {"jpeg rgb at 5/8", jpeg_file(smooth(800, 800, rgb)), {500, 500}, {480, 480}},
      {"jpeg progressive at 3/8", jpeg_file(smooth(2000, 1000, rgb), true), {750, 375}, {720, 360}},
      {"jpeg smaller than the box: whole", jpeg_file(smooth(300, 200, rgb)), {300, 200}, {720, 480}},
      {"webp lossless, scaled", webp_file(smooth(1080, 720, rgb)), {720, 480}, {720, 480}},
      {"webp lossy with alpha, scaled", lossy_webp_file(smooth(500, 1000, rgba)), {240, 480}, {240, 480}},
      {"webp smaller than the box: whole", webp_file(smooth(100, 60, rgba)), {100, 60}, {720, 432}},
      {"webp animation covering its canvas, scaled",
       animated_webp_file(900, 600, {{smooth(900, 600, rgba), 0, 0}, {smooth(10, 10, rgba), 0, 0}}),
       {720, 480},
       {720, 480}},
      {"png: whole", png_file(smooth(900, 600, rgb)), {900, 600}, {720, 480}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto source = decode_for_preview(row.file);
    ASSERT_TRUE(source.has_value());
    EXPECT_EQ((Size{source->image.width, source->image.height}), row.decoded);
    EXPECT_EQ(source->fitted, row.fitted);

    const auto whole = decode_image(row.file);
    ASSERT_TRUE(whole.has_value());
    ASSERT_EQ(source->image.layout, whole->layout);
    const Image reduced = resize(source->image, source->fitted);
    const Image expected = resize(*whole, source->fitted);
    const auto a = samples_of(reduced);
    const auto b = samples_of(expected);
    ASSERT_EQ(a.size(), b.size());
    std::uint64_t total = 0;
    int largest = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
      const int difference = std::abs(int{a[i]} - int{b[i]});
      total += static_cast<std::uint64_t>(difference);
      largest = std::max(largest, difference);
    }
    EXPECT_LE(static_cast<double>(total) / static_cast<double>(a.size()), 1.0);
    EXPECT_LE(largest, 8);
  }
}

}  // namespace
}  // namespace tarnwick::vault_runtime::image_preview
