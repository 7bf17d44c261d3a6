#include "image_preview/resample.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "image_preview/preview_limits.h"

namespace tarnwick::vault_runtime::image_preview {
namespace {

// Intermediate rows hold image content too.
using FloatRow = std::vector<float, WipingAllocator<float>>;

// For each output index along one direction: the first source index it reads and the
// weights of the consecutive source indices from there (they sum to 1).
struct Taps {
  std::vector<std::uint32_t> first;
  std::vector<std::size_t> begin;  // weights of output k: [begin[k], begin[k + 1])
  std::vector<float> weights;

  std::size_t count(std::size_t k) const { return begin[k + 1] - begin[k]; }
};

Taps make_taps(std::uint32_t source, std::uint32_t target) {
  Taps taps;
  taps.first.reserve(target);
  taps.begin.reserve(std::size_t{target} + 1);
  taps.begin.push_back(0);
  const std::uint64_t src = source;
  const std::uint64_t dst = target;
  for (std::uint64_t k = 0; k < dst; ++k) {
    if (dst < src) {
      // Box: in units of 1 / (src * dst) of the row, source pixel i spans [i * dst, (i + 1) * dst)
      // and output pixel k spans [k * src, (k + 1) * src); each source pixel weighs its overlap.
      const std::uint64_t lo = k * src;
      const std::uint64_t hi = lo + src;
      const std::uint64_t first = lo / dst;
      const std::uint64_t last = (hi - 1) / dst;
      taps.first.push_back(static_cast<std::uint32_t>(first));
      for (std::uint64_t i = first; i <= last; ++i) {
        const std::uint64_t overlap = std::min(hi, (i + 1) * dst) - std::max(lo, i * dst);
        taps.weights.push_back(static_cast<float>(static_cast<double>(overlap) / static_cast<double>(src)));
      }
    } else {
      // Linear: the centre of output pixel k lies at ((2k + 1) * src - dst) / (2 * dst) in
      // source pixel coordinates (pixel i centred at i), computed exactly.
      const std::int64_t num = static_cast<std::int64_t>((2 * k + 1) * src) - static_cast<std::int64_t>(dst);
      const std::int64_t den = static_cast<std::int64_t>(2 * dst);
      const std::int64_t i = num <= 0 ? 0 : num / den;
      const std::int64_t rem = num <= 0 ? 0 : num % den;
      if (i >= static_cast<std::int64_t>(src) - 1) {
        taps.first.push_back(source - 1);
        taps.weights.push_back(1.0f);
      } else {
        taps.first.push_back(static_cast<std::uint32_t>(i));
        const double t = static_cast<double>(rem) / static_cast<double>(den);
        taps.weights.push_back(static_cast<float>(1.0 - t));
        if (rem != 0) taps.weights.push_back(static_cast<float>(t));
      }
    }
    taps.begin.push_back(taps.weights.size());
  }
  return taps;
}

template <typename T>
float load(const std::uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return static_cast<float>(v);
}

template <typename T>
void store(std::uint8_t* p, float value) {
  constexpr float kMax = static_cast<float>(std::numeric_limits<T>::max());
  const T v = static_cast<T>(std::clamp(value, 0.0f, kMax) + 0.5f);
  std::memcpy(p, &v, sizeof v);
}

template <typename T, int C>
void resample_row(const std::uint8_t* row, const Taps& columns, float* out) {
  constexpr std::size_t kPixel = sizeof(T) * C;
  for (std::size_t k = 0; k < columns.first.size(); ++k) {
    const std::uint8_t* p = row + columns.first[k] * kPixel;
    const float* w = columns.weights.data() + columns.begin[k];
    std::array<float, C> sum{};
    for (std::size_t t = 0; t < columns.count(k); ++t, p += kPixel) {
      for (int c = 0; c < C; ++c) sum[c] += w[t] * load<T>(p + c * sizeof(T));
    }
    for (int c = 0; c < C; ++c) out[k * C + c] = sum[c];
  }
}

// The two source rows resampled last: consecutive output rows share the rows at their
// edges, and source rows are asked for in increasing order.
template <typename T, int C>
class RowCache {
 public:
  RowCache(const Image& image, const Taps& columns, std::size_t floats)
      : image_(image), columns_(columns), rows_{FloatRow(floats), FloatRow(floats)} {}

  const float* get(std::uint32_t y) {
    for (int s = 0; s < 2; ++s) {
      if (index_[s] == y) return rows_[s].data();
    }
    const int s = index_[0] < index_[1] ? 0 : 1;
    resample_row<T, C>(image_.pixels.data() + y * image_.row_bytes(), columns_, rows_[s].data());
    index_[s] = y;
    return rows_[s].data();
  }

 private:
  const Image& image_;
  const Taps& columns_;
  std::array<FloatRow, 2> rows_;
  std::array<std::int64_t, 2> index_{-1, -1};
};

template <typename T, int C>
Image resize_as(const Image& image, Size size) {
  Image out;
  out.width = size.width;
  out.height = size.height;
  out.layout = image.layout;
  out.pixels.resize(out.row_bytes() * out.height);
  const Taps columns = make_taps(image.width, size.width);
  const Taps rows = make_taps(image.height, size.height);
  const std::size_t floats = std::size_t{size.width} * C;
  RowCache<T, C> cache(image, columns, floats);
  FloatRow sum(floats);
  for (std::uint32_t y = 0; y < size.height; ++y) {
    std::fill(sum.begin(), sum.end(), 0.0f);
    const float* w = rows.weights.data() + rows.begin[y];
    for (std::size_t t = 0; t < rows.count(y); ++t) {
      const float* row = cache.get(rows.first[y] + static_cast<std::uint32_t>(t));
      for (std::size_t i = 0; i < floats; ++i) sum[i] += w[t] * row[i];
    }
    std::uint8_t* target = out.pixels.data() + y * out.row_bytes();
    for (std::size_t i = 0; i < floats; ++i) store<T>(target + i * sizeof(T), sum[i]);
  }
  return out;
}

template <typename T>
Image resize_samples(const Image& image, Size size) {
  switch (image.layout.channels) {
    case 1:
      return resize_as<T, 1>(image, size);
    case 2:
      return resize_as<T, 2>(image, size);
    case 3:
      return resize_as<T, 3>(image, size);
    default:
      return resize_as<T, 4>(image, size);
  }
}

}  // namespace

Size fit_to_box(std::uint32_t width, std::uint32_t height) noexcept {
  const double factor =
      std::min(static_cast<double>(kBoxWidth) / width, static_cast<double>(kBoxHeight) / height);
  const auto side = [factor](std::uint32_t n) {
    return static_cast<std::uint32_t>(std::max(1.0, std::round(n * factor)));
  };
  return Size{side(width), side(height)};
}

Image resize(const Image& image, Size size) {
  return image.layout.bytes_per_sample == 2 ? resize_samples<std::uint16_t>(image, size)
                                            : resize_samples<std::uint8_t>(image, size);
}

}  // namespace tarnwick::vault_runtime::image_preview
