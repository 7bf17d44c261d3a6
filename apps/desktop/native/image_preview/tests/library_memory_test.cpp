// What libpng, libjpeg and stb_image hold while they decode or encode (rows, coefficients,
// inflate and deflate state) goes back to the heap wiped: no freed block still holds a row of
// the image.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>

#include "image_preview/decoders.h"
#include "image_preview/library_memory.h"
#include "image_preview/png_encoder.h"
#include "image_preview/tests/fixtures.h"
#include "testing/allocation_watch.h"

namespace tarnwick::vault_runtime::image_preview {
namespace {

using namespace fixtures;

constexpr PixelLayout kGray{1, 1};
constexpr PixelLayout kRgb{3, 1};

// Gray rows that all hold the same distinctive run of values, smooth enough to come back from
// a JPEG nearly as they went in.
Image striped(std::uint32_t width, std::uint32_t height, PixelLayout layout) {
  std::vector<std::uint16_t> samples;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      for (int c = 0; c < layout.channels; ++c)
        samples.push_back(static_cast<std::uint16_t>(30 + (x * 5 + c * 40) % 200));
    }
  }
  return make_image(width, height, layout, samples);
}

// 32 bytes from the middle of a row of the image as the decoder gives it.
Bytes row_piece(const Image& image) {
  const std::uint8_t* row = image.pixels.data() + image.height / 2 * image.row_bytes();
  return Bytes(row + 40, row + 72);
}

TEST(LibraryMemory, NoFreedBlockStillHoldsARowOfTheImage) {
  const Image gray = striped(256, 64, kGray);
  const Image rgb = striped(128, 64, kRgb);
  const struct {
    const char* name;
    Bytes file;
    std::function<std::optional<Image>(std::span<const std::uint8_t>)> decode;
  } rows[] = {
      {"png", png_file(gray), decode_png},
      {"png, interlaced", png_file(rgb, true), decode_png},
      {"jpeg", jpeg_file(gray), decode_jpeg},
      {"jpeg, progressive", jpeg_file(gray, true), decode_jpeg},
      {"jpeg for a preview, reduced", jpeg_file(striped(1440, 16, kGray)),
       [](std::span<const std::uint8_t> bytes) -> std::optional<Image> {
         auto source = decode_jpeg_for_preview(bytes);
         if (!source) return std::nullopt;
         return std::move(source->image);
       }},
      {"bmp", bmp_file(rgb), decode_bmp},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto first = row.decode(row.file);
    ASSERT_TRUE(first.has_value());
    const Bytes needle = row_piece(*first);
    testing::FreedContentWatch watch(needle);
    const auto again = row.decode(row.file);
    ASSERT_TRUE(again.has_value());
    EXPECT_FALSE(watch.seen());
  }
}

TEST(LibraryMemory, NoFreedBlockOfThePreviewsEncoderHoldsARow) {
  const Image image = striped(300, 40, kRgb);
  const Bytes needle = row_piece(image);
  testing::FreedContentWatch watch(needle);
  ASSERT_TRUE(encode_png(image).has_value());
  EXPECT_FALSE(watch.seen());
}

// Keeps the compiler from dropping what was written to a block before it is freed.
void written(void* block) { asm volatile("" : : "r"(block) : "memory"); }

// The watch itself sees a block freed unwiped, and the wiping allocator's blocks are wiped.
TEST(LibraryMemory, WipingBlocksAreWipedAndThePlainOnesSeen) {
  const Bytes needle(32, 0xA7);
  {
    testing::FreedContentWatch watch(needle);
    void* plain = std::malloc(100);
    std::memset(plain, 0xA7, 100);
    written(plain);
    std::free(plain);
    EXPECT_TRUE(watch.seen());
  }
  testing::FreedContentWatch watch(needle);
  auto* block = static_cast<std::uint8_t*>(wiping_malloc(100));
  ASSERT_NE(block, nullptr);
  std::memset(block, 0xA7, 100);
  written(block);
  block = static_cast<std::uint8_t*>(wiping_realloc(block, 5000));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block[99], 0xA7) << "the contents moved";
  wiping_free(block);
  EXPECT_FALSE(watch.seen());
}

}  // namespace
}  // namespace tarnwick::vault_runtime::image_preview
