#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <memory>

#include "image_preview/decoders.h"
#include "image_preview/preview_limits.h"
#include "image_preview/resample.h"

namespace tarnwick::vault_runtime::image_preview {
namespace {

struct DeleteDemuxer {
  void operator()(WebPDemuxer* demuxer) const { WebPDemuxDelete(demuxer); }
};

struct FrameIterator {
  WebPIterator it{};
  ~FrameIterator() { WebPDemuxReleaseIterator(&it); }
};

// The pixels libwebp keeps of an image at its full size while it decodes, beside the output it
// writes into our buffer. A lossless bitstream is decoded whole into a 32-bit ARGB frame (its
// backward references may reach any earlier pixel) plus caches of 17 rows; a lossy one keeps
// only a few rows of macroblocks, but its alpha plane whole, up to three bytes a pixel while
// the plane is itself decoded losslessly. These buffers are libwebp's own: it frees them
// unwiped, and nothing lets us hand it wiping memory.
std::uint64_t library_pixel_bytes(const WebPBitstreamFeatures& features) {
  const auto width = static_cast<std::uint64_t>(std::max(features.width, 0));
  const auto height = static_cast<std::uint64_t>(std::max(features.height, 0));
  if (features.format == 2) return 4 * (width * height + width * 17);
  if (features.has_alpha) return 3 * width * height;
  return 0;
}

// The image libwebp decodes into our buffer: the stored size, or, for a preview, the fitted
// size when that is smaller (libwebp's scaler averages the pixels each output pixel covers).
// Enlarging is left to the preview's own resampling.
Size output_size(std::uint32_t width, std::uint32_t height, bool for_preview) {
  if (!for_preview) return {width, height};
  const Size fitted = fit_to_box(width, height);
  if (fitted.width > width || fitted.height > height) return {width, height};
  return fitted;
}

// Whether the pixels of this decoding stay within the pixel limit: the stored size passes the
// limits of every format, and what libwebp keeps plus our output fit the memory limit together.
bool within_pixel_memory(const WebPBitstreamFeatures& features, Size output, std::uint32_t bytes_per_pixel) {
  return within_limits(static_cast<std::uint64_t>(std::max(features.width, 0)),
                       static_cast<std::uint64_t>(std::max(features.height, 0)), bytes_per_pixel) &&
         library_pixel_bytes(features) + std::uint64_t{output.width} * output.height * bytes_per_pixel <=
             kMaxPixelBytes;
}

// Decodes one bitstream straight into `out` (which may be a window of a larger canvas, rows
// `stride` bytes apart), scaled to `scaled` when given; libwebp writes no output buffer of
// its own.
bool decode_into(std::span<const std::uint8_t> bitstream, bool alpha, std::uint8_t* out, std::size_t stride,
                 std::size_t size, std::optional<Size> scaled) {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return false;
  if (scaled) {
    config.options.use_scaling = 1;
    config.options.scaled_width = static_cast<int>(scaled->width);
    config.options.scaled_height = static_cast<int>(scaled->height);
  }
  config.output.colorspace = alpha ? MODE_RGBA : MODE_RGB;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = out;
  config.output.u.RGBA.stride = static_cast<int>(stride);
  config.output.u.RGBA.size = size;
  const VP8StatusCode status = WebPDecode(bitstream.data(), bitstream.size(), &config);
  WebPFreeDecBuffer(&config.output);
  return status == VP8_STATUS_OK;
}

// A bitstream that fills the whole image, decoded at the output size.
std::optional<Image> decode_whole(std::span<const std::uint8_t> bitstream,
                                  const WebPBitstreamFeatures& features, bool alpha, bool for_preview) {
  const PixelLayout layout{static_cast<std::uint8_t>(alpha ? 4 : 3), 1};
  const Size size = output_size(static_cast<std::uint32_t>(std::max(features.width, 0)),
                                static_cast<std::uint32_t>(std::max(features.height, 0)), for_preview);
  if (!within_pixel_memory(features, size, layout.bytes_per_pixel())) return std::nullopt;
  auto image = allocate_image(size.width, size.height, layout);
  const bool scaled = size.width != static_cast<std::uint32_t>(features.width) ||
                      size.height != static_cast<std::uint32_t>(features.height);
  if (!image || !decode_into(bitstream, alpha, image->pixels.data(), image->row_bytes(), image->pixels.size(),
                             scaled ? std::optional(size) : std::nullopt)) {
    return std::nullopt;
  }
  return image;
}

// The first frame of an animation on its transparent canvas. Blending the first frame onto
// a transparent canvas leaves the frame's own pixels, so it is decoded in place; a frame that
// covers the whole canvas is the canvas, and a preview takes it at the fitted size.
std::optional<PreviewSource> first_frame(std::span<const std::uint8_t> bytes, bool for_preview) {
  const WebPData data{bytes.data(), bytes.size()};
  std::unique_ptr<WebPDemuxer, DeleteDemuxer> demuxer(WebPDemux(&data));
  if (!demuxer) return std::nullopt;
  const std::uint32_t canvas_width = WebPDemuxGetI(demuxer.get(), WEBP_FF_CANVAS_WIDTH);
  const std::uint32_t canvas_height = WebPDemuxGetI(demuxer.get(), WEBP_FF_CANVAS_HEIGHT);
  if (!within_limits(canvas_width, canvas_height, 4)) return std::nullopt;
  FrameIterator frame;
  if (!WebPDemuxGetFrame(demuxer.get(), 1, &frame.it)) return std::nullopt;
  const WebPIterator& it = frame.it;
  const std::span<const std::uint8_t> bitstream(it.fragment.bytes, it.fragment.size);
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(bitstream.data(), bitstream.size(), &features) != VP8_STATUS_OK ||
      features.width != it.width || features.height != it.height || it.x_offset < 0 || it.y_offset < 0 ||
      static_cast<std::uint64_t>(it.x_offset) + static_cast<std::uint64_t>(it.width) > canvas_width ||
      static_cast<std::uint64_t>(it.y_offset) + static_cast<std::uint64_t>(it.height) > canvas_height) {
    return std::nullopt;
  }
  const Size fitted = fit_to_box(canvas_width, canvas_height);
  if (it.x_offset == 0 && it.y_offset == 0 && static_cast<std::uint32_t>(it.width) == canvas_width &&
      static_cast<std::uint32_t>(it.height) == canvas_height) {
    auto image = decode_whole(bitstream, features, true, for_preview);
    if (!image) return std::nullopt;
    return PreviewSource{std::move(*image), fitted};
  }
  if (!within_pixel_memory(features, Size{canvas_width, canvas_height}, 4)) return std::nullopt;
  auto image = allocate_image(canvas_width, canvas_height, PixelLayout{4, 1});
  if (!image) return std::nullopt;
  const std::size_t start =
      static_cast<std::size_t>(it.y_offset) * image->row_bytes() + static_cast<std::size_t>(it.x_offset) * 4;
  if (!decode_into(bitstream, true, image->pixels.data() + start, image->row_bytes(),
                   image->pixels.size() - start, std::nullopt)) {
    return std::nullopt;
  }
  return PreviewSource{std::move(*image), fitted};
}

std::optional<PreviewSource> decode(std::span<const std::uint8_t> bytes, bool for_preview) noexcept {
  try {
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) return std::nullopt;
    if (features.has_animation) return first_frame(bytes, for_preview);
    auto image = decode_whole(bytes, features, features.has_alpha != 0, for_preview);
    if (!image) return std::nullopt;
    return PreviewSource{std::move(*image), fit_to_box(static_cast<std::uint32_t>(features.width),
                                                       static_cast<std::uint32_t>(features.height))};
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<Image> decode_webp(std::span<const std::uint8_t> bytes) noexcept {
  auto decoded = decode(bytes, false);
  if (!decoded) return std::nullopt;
  return std::move(decoded->image);
}

std::optional<PreviewSource> decode_webp_for_preview(std::span<const std::uint8_t> bytes) noexcept {
  return decode(bytes, true);
}

}  // namespace tarnwick::vault_runtime::image_preview
