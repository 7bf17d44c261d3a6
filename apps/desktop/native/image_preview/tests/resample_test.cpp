#include "image_preview/resample.h"

#include <gtest/gtest.h>

#include "image_preview/tests/fixtures.h"

namespace tarnwick::vault_runtime::image_preview {
namespace {

using fixtures::make_image;
using fixtures::samples_of;
using Samples = std::vector<std::uint16_t>;

TEST(FitToBox, KeepsTheAspectRatioAndTouchesTheBox) {
  struct Case {
    std::uint32_t width, height;
    Size fitted;
  };
  const Case cases[] = {
      {1440, 960, {720, 480}},  {1000, 2000, {240, 480}}, {100, 100, {480, 480}}, {8192, 1, {720, 1}},
      {1, 8192, {1, 480}},      {2000, 1000, {720, 360}}, {2, 2, {480, 480}},     {720, 480, {720, 480}},
      {1920, 1080, {720, 405}}, {3, 1, {720, 240}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    EXPECT_EQ(fit_to_box(c.width, c.height), c.fitted);
  }
}

struct ResizeCase {
  std::string name;
  Image source;
  Size size;
  Samples expected;
};

TEST(Resize, ShrinksByTheMeanAndEnlargesLinearly) {
  const PixelLayout gray{1, 1};
  const PixelLayout rgba{4, 1};
  const ResizeCase cases[] = {
      // Black and white squares: every channel is the mean, 127.5 rounded up; alpha stays.
      {"checkerboard",
       make_image(2, 2, rgba, {0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 255}),
       {1, 1},
       {128, 128, 128, 255}},
      {"gray checkerboard", make_image(2, 2, gray, {0, 200, 200, 0}), {1, 1}, {100}},
      // Whole pixels per output: plain means of 2 x 2 blocks.
      {"halving", make_image(4, 2, gray, {0, 10, 100, 110, 20, 30, 120, 130}), {2, 1}, {15, 115}},
      // Partly covered pixels count by how much is covered: (2 * 0 + 30) / 3, (30 + 2 * 90) / 3.
      {"three to two", make_image(3, 1, gray, {0, 30, 90}), {2, 1}, {10, 70}},
      // Centres of the new pixels at -0.25, 0.25, 0.75, 1.25 of the old ones.
      {"ramp across", make_image(2, 1, gray, {0, 100}), {4, 1}, {0, 25, 75, 100}},
      {"ramp down", make_image(1, 2, gray, {0, 100}), {1, 4}, {0, 25, 75, 100}},
      {"same size", make_image(3, 1, gray, {7, 8, 9}), {3, 1}, {7, 8, 9}},
      {"16-bit", make_image(2, 1, PixelLayout{1, 2}, {0, 65535}), {1, 1}, {32768}},
      {"16-bit ramp",
       make_image(2, 1, PixelLayout{1, 2}, {1000, 65000}),
       {4, 1},
       {1000, 17000, 49000, 65000}},
  };
  for (const ResizeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Image out = resize(c.source, c.size);
    EXPECT_EQ(out.width, c.size.width);
    EXPECT_EQ(out.height, c.size.height);
    EXPECT_EQ(out.layout, c.source.layout);
    EXPECT_EQ(samples_of(out), c.expected);
  }
}

// Shrinking in one direction while keeping the other: each direction on its own.
TEST(Resize, TreatsEachDirectionOnItsOwn) {
  const Image source = make_image(4, 2, PixelLayout{1, 1}, {0, 40, 80, 120, 10, 50, 90, 130});
  EXPECT_EQ(samples_of(resize(source, {2, 2})), (Samples{20, 100, 30, 110}));
  EXPECT_EQ(samples_of(resize(source, {4, 1})), (Samples{5, 45, 85, 125}));
  EXPECT_EQ(samples_of(resize(source, {2, 4})), (Samples{20, 100, 23, 103, 28, 108, 30, 110}));
}

}  // namespace
}  // namespace tarnwick::vault_runtime::image_preview
