#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <memory>

#include "image_preview/decoders.h"

namespace tarnwick::vault_runtime::image_preview {
namespace {

struct DeleteDemuxer {
  void operator()(WebPDemuxer* demuxer) const { WebPDemuxDelete(demuxer); }
};

struct FrameIterator {
  WebPIterator it{};
  ~FrameIterator() { WebPDemuxReleaseIterator(&it); }
};

// Decodes one bitstream straight into `out` (which may be a window of a larger canvas, rows
// `stride` bytes apart); libwebp allocates no pixels of its own.
bool decode_into(std::span<const std::uint8_t> bitstream, bool alpha, std::uint8_t* out, std::size_t stride,
                 std::size_t size) {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return false;
  config.output.colorspace = alpha ? MODE_RGBA : MODE_RGB;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = out;
  config.output.u.RGBA.stride = static_cast<int>(stride);
  config.output.u.RGBA.size = size;
  const VP8StatusCode status = WebPDecode(bitstream.data(), bitstream.size(), &config);
  WebPFreeDecBuffer(&config.output);
  return status == VP8_STATUS_OK;
}

// The first frame of an animation on its transparent canvas. Blending the first frame onto
// a transparent canvas leaves the frame's own pixels, so it is decoded in place.
std::optional<Image> first_frame(std::span<const std::uint8_t> bytes) {
  const WebPData data{bytes.data(), bytes.size()};
  std::unique_ptr<WebPDemuxer, DeleteDemuxer> demuxer(WebPDemux(&data));
  if (!demuxer) return std::nullopt;
  auto image = allocate_image(WebPDemuxGetI(demuxer.get(), WEBP_FF_CANVAS_WIDTH),
                              WebPDemuxGetI(demuxer.get(), WEBP_FF_CANVAS_HEIGHT), PixelLayout{4, 1});
  FrameIterator frame;
  if (!image || !WebPDemuxGetFrame(demuxer.get(), 1, &frame.it)) return std::nullopt;
  const WebPIterator& it = frame.it;
  const std::span<const std::uint8_t> bitstream(it.fragment.bytes, it.fragment.size);
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(bitstream.data(), bitstream.size(), &features) != VP8_STATUS_OK ||
      features.width != it.width || features.height != it.height || it.x_offset < 0 || it.y_offset < 0 ||
      static_cast<std::uint64_t>(it.x_offset) + static_cast<std::uint64_t>(it.width) > image->width ||
      static_cast<std::uint64_t>(it.y_offset) + static_cast<std::uint64_t>(it.height) > image->height) {
    return std::nullopt;
  }
  const std::size_t start =
      static_cast<std::size_t>(it.y_offset) * image->row_bytes() + static_cast<std::size_t>(it.x_offset) * 4;
  if (!decode_into(bitstream, true, image->pixels.data() + start, image->row_bytes(),
                   image->pixels.size() - start)) {
    return std::nullopt;
  }
  return image;
}

}  // namespace

std::optional<Image> decode_webp(std::span<const std::uint8_t> bytes) noexcept {
  try {
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) return std::nullopt;
    if (features.has_animation) return first_frame(bytes);
    const bool alpha = features.has_alpha != 0;
    auto image = allocate_image(static_cast<std::uint64_t>(std::max(features.width, 0)),
                                static_cast<std::uint64_t>(std::max(features.height, 0)),
                                PixelLayout{static_cast<std::uint8_t>(alpha ? 4 : 3), 1});
    if (!image ||
        !decode_into(bytes, alpha, image->pixels.data(), image->row_bytes(), image->pixels.size())) {
      return std::nullopt;
    }
    return image;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace tarnwick::vault_runtime::image_preview
