/*
 * Feeds encoded images to image_preview_bytes and checks the data URL it returns. png_in takes
 * that URL apart and hands the PNG to decode_png, so the tests judge size, layout and samples, not
 * encoded bytes. One test compares size and layout for several formats, one follows exact sample
 * values, and one gives input that must produce no preview.
 */
#include "image_preview/image_preview.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include "image_preview/decoders.h"
#include "image_preview/preview_limits.h"
#include "image_preview/resample.h"
#include "image_preview/tests/fixtures.h"

namespace tarnwick::vault_runtime {
namespace {

using namespace image_preview;
using namespace image_preview::fixtures;

// The PNG inside a data URL, decoded; nullopt when the URL is not "data:image/png;base64,"
// followed by padded standard Base64 of a PNG.
std::optional<Image> png_in(std::string_view url) {
  if (url.rfind(kDataUrlPrefix, 0) != 0) return std::nullopt;
  const std::string_view encoded = url.substr(kDataUrlPrefix.size());
  if (encoded.size() % 4 != 0) return std::nullopt;
  // Four characters become three bytes, so 8 characters need 6. The check above makes the division
  // exact, and EVP_DecodeBlock writes whole groups even where there is padding.
  Bytes png(encoded.size() / 4 * 3);
  const int n = EVP_DecodeBlock(png.data(), reinterpret_cast<const unsigned char*>(encoded.data()),
                                static_cast<int>(encoded.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock keeps the padding's zero bytes; a PNG ends with its end chunk.
  const std::size_t padding = encoded.ends_with("==") ? 2 : encoded.ends_with("=") ? 1 : 0;
  // For 8 characters ending in "==", n is 6 but the PNG has only 4 bytes.
  png.resize(static_cast<std::size_t>(n) - padding);
  return decode_png(png);
}

TEST(ImagePreview, IsAPngDataUrlFittedIntoTheBox) {
  const PixelLayout rgb{3, 1};
  const PixelLayout rgba{4, 1};
  const Bytes palette = {0, 0, 0, 255, 255, 255, 255, 0, 0};
  Bytes indices(60 * 40);
  // Cycles through the three palette entries; 60 is a multiple of 3, so each row starts again at
  // entry 0.
  for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<std::uint8_t>(i % 3);
  struct Case {
    std::string name;
    Bytes file;
    Size fitted;
    PixelLayout layout;
  };
  // The tighter side sets the scale: 2000 x 1000 is bound by width (720 / 2000 = 0.36, giving 720
  // x 360), 30 x 60 by height (480 / 60 = 8, giving 240 x 480).
  const Case cases[] = {
      {"png 2000 x 1000", png_file(pattern_image(2000, 1000, rgb)), {720, 360}, rgb},
      {"png 16-bit gray", png_file(pattern_image(30, 60, PixelLayout{1, 2})), {240, 480}, PixelLayout{1, 2}},
      {"jpeg", jpeg_file(pattern_image(60, 40, rgb)), {720, 480}, rgb},
      {"gif", gif_file(60, 40, palette, {{0, 0, 60, 40, false, indices}}), {720, 480}, rgba},
      {"bmp", bmp_file(pattern_image(90, 40, rgba)), {720, 320}, rgba},
      {"tiff", tiff_file(pattern_image(40, 60, rgb)), {320, 480}, rgb},
      {"webp", webp_file(pattern_image(150, 100, rgba)), {720, 480}, rgba},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto url = image_preview_bytes(c.file);
    ASSERT_TRUE(url.has_value());
    const auto png = png_in(url->view());
    ASSERT_TRUE(png.has_value());
    EXPECT_EQ(png->width, c.fitted.width);
    EXPECT_EQ(png->height, c.fitted.height);
    EXPECT_EQ(png->layout, c.layout);
  }
}

// A flat image stays flat through decoding, resampling and encoding.
TEST(ImagePreview, KeepsThePixels) {
  const Image red =
      make_image(3, 2, PixelLayout{3, 1},
                 {200, 10, 20, 200, 10, 20, 200, 10, 20, 200, 10, 20, 200, 10, 20, 200, 10, 20});
  const auto png = png_in(image_preview_bytes(png_file(red)).value().view());
  ASSERT_TRUE(png.has_value());
  ASSERT_EQ(png->width, 720u);
  ASSERT_EQ(png->height, 480u);
  const auto samples = samples_of(*png);
  // An assertion stops at the first wrong sample; an expectation could report up to 345,600
  // pixels.
  for (std::size_t i = 0; i < samples.size(); i += 3) {
    ASSERT_EQ(samples[i], 200);
    ASSERT_EQ(samples[i + 1], 10);
    ASSERT_EQ(samples[i + 2], 20);
  }
}

TEST(ImagePreview, GivesNothingForWhatIsNotAnImage) {
  // The text begins with a GIF signature, so recognising the first bytes must not be enough to
  // yield a preview.
  const std::string text = "GIF89a, said the text on the clipboard";
  EXPECT_FALSE(image_preview_bytes({}).has_value());
  EXPECT_FALSE(
      image_preview_bytes(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
  // Half a PNG still has its signature, so the refusal has to come from the incomplete data behind
  // it.
  const Bytes png = png_file(pattern_image(20, 20, PixelLayout{3, 1}));
  EXPECT_FALSE(image_preview_bytes(std::span(png).first(png.size() / 2)).has_value());
}

}  // namespace
}  // namespace tarnwick::vault_runtime
