// The image preview of the detail view: a 4096 x 4096 PNG and JPEG (the largest RGBA image
// the limits accept is this size), a typical 1920 x 1080 screenshot, and the stages of the
// large PNG (decoding, fitting into the box, PNG encoding).
//
// The large JPEG's preview is decoded at 1/8 (512 x 512 covers the 480 x 480 it is fitted to);
// beside it, the same preview from a whole decoding, as it was made before, and the floor of
// each: libjpeg's whole decoding and its decoding at 1/8 alone.
//   image_preview_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>

#include "image_preview/decoders.h"
#include "image_preview/image_preview.h"
#include "image_preview/png_encoder.h"
#include "image_preview/resample.h"
#include "image_preview/tests/fixtures.h"

namespace {

using namespace tarnwick::vault_runtime;
using namespace tarnwick::vault_runtime::image_preview;

// A photograph stand-in: smooth gradients with sensor-like noise, which compresses as badly
// as a photograph does.
Image photo(std::uint32_t width, std::uint32_t height, PixelLayout layout) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> noise(-12, 12);
  std::vector<std::uint16_t> samples;
  samples.reserve(std::size_t{width} * height * layout.channels);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      for (int c = 0; c < layout.channels; ++c) {
        const int base =
            c == 3 ? 255 : static_cast<int>((x * (c + 1) + y * (3 - c)) * 255 / (width + height) / 2);
        samples.push_back(
            static_cast<std::uint16_t>(std::clamp(base + (c == 3 ? 0 : noise(random)), 0, 255)));
      }
    }
  }
  return fixtures::make_image(width, height, layout, samples);
}

// A desktop screenshot: flat window backgrounds and bars, with lines of small dark glyphs.
Image screenshot() {
  const std::uint32_t width = 1920;
  const std::uint32_t height = 1080;
  std::mt19937 random(11);
  std::vector<std::uint16_t> samples;
  samples.reserve(std::size_t{width} * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    const bool bar = y < 32 || (y >= 120 && y < 152);
    const bool text_line = !bar && y % 24 >= 6 && y % 24 < 18;
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint16_t v = bar ? 60 : x < 320 ? 236 : 250;
      if (text_line && x > 340 && x < 1800 && (x / 9) % 7 != 0 && random() % 3 == 0) v = 40;
      samples.insert(samples.end(), {v, v, static_cast<std::uint16_t>(bar ? 70 : v), 255});
    }
  }
  return fixtures::make_image(width, height, PixelLayout{4, 1}, samples);
}

const fixtures::Bytes& large_png() {
  static const fixtures::Bytes file = fixtures::png_file(photo(4096, 4096, PixelLayout{4, 1}));
  return file;
}
const fixtures::Bytes& large_jpeg() {
  static const fixtures::Bytes file = fixtures::jpeg_file(photo(4096, 4096, PixelLayout{3, 1}));
  return file;
}
const fixtures::Bytes& screenshot_png() {
  static const fixtures::Bytes file = fixtures::png_file(screenshot());
  return file;
}

void preview(benchmark::State& state, const fixtures::Bytes& file) {
  for (auto _ : state) {
    auto url = image_preview_bytes(file);
    if (!url) state.SkipWithError("no preview");
    benchmark::DoNotOptimize(url);
  }
  state.counters["file_bytes"] = static_cast<double>(file.size());
}

void BM_PreviewPng4096(benchmark::State& state) { preview(state, large_png()); }
void BM_PreviewJpeg4096(benchmark::State& state) { preview(state, large_jpeg()); }
void BM_PreviewScreenshot1080(benchmark::State& state) { preview(state, screenshot_png()); }

// The preview made from a whole decoding, fitted by the box resampling.
void BM_PreviewJpeg4096FromWholeDecoding(benchmark::State& state) {
  for (auto _ : state) {
    const auto image = decode_jpeg(large_jpeg());
    if (!image) state.SkipWithError("no image");
    auto png = encode_png(resize(*image, fit_to_box(image->width, image->height)));
    benchmark::DoNotOptimize(png);
  }
}

void BM_DecodeJpeg4096Whole(benchmark::State& state) {
  for (auto _ : state) {
    auto image = decode_jpeg(large_jpeg());
    benchmark::DoNotOptimize(image);
  }
}

void BM_DecodeJpeg4096AtOneEighth(benchmark::State& state) {
  for (auto _ : state) {
    auto source = decode_jpeg_for_preview(large_jpeg());
    if (!source || source->image.width != 512) state.SkipWithError("not decoded at 1/8");
    benchmark::DoNotOptimize(source);
  }
}

void BM_DecodePng4096(benchmark::State& state) {
  for (auto _ : state) {
    auto image = decode_png(large_png());
    benchmark::DoNotOptimize(image);
  }
}

void BM_FitPng4096(benchmark::State& state) {
  const Image image = decode_png(large_png()).value();
  for (auto _ : state) {
    auto fitted = resize(image, fit_to_box(image.width, image.height));
    benchmark::DoNotOptimize(fitted);
  }
}

void encode(benchmark::State& state, const fixtures::Bytes& file) {
  const Image image = decode_png(file).value();
  const Image fitted = resize(image, fit_to_box(image.width, image.height));
  std::size_t size = 0;
  for (auto _ : state) {
    auto png = encode_png(fitted);
    size = png ? png->size() : 0;
    benchmark::DoNotOptimize(png);
  }
  state.counters["png_bytes"] = static_cast<double>(size);
}

void BM_EncodePhotoPreview(benchmark::State& state) { encode(state, large_png()); }
void BM_EncodeScreenshotPreview(benchmark::State& state) { encode(state, screenshot_png()); }

BENCHMARK(BM_PreviewPng4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreviewJpeg4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreviewScreenshot1080)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreviewJpeg4096FromWholeDecoding)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeJpeg4096Whole)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeJpeg4096AtOneEighth)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodePng4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FitPng4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodePhotoPreview)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeScreenshotPreview)->Unit(benchmark::kMillisecond);

}  // namespace
