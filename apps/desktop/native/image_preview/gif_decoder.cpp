#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "image_preview/decoders.h"

namespace tarnwick::vault_runtime::image_preview {
namespace {

struct MemoryReader {
  std::span<const std::uint8_t> bytes;
  std::size_t offset = 0;
};

// giflib treats a short read as the end of the data.
int read_from_memory(GifFileType* gif, GifByteType* out, int count) {
  auto* reader = static_cast<MemoryReader*>(gif->UserData);
  const std::size_t n =
      std::min(static_cast<std::size_t>(std::max(count, 0)), reader->bytes.size() - reader->offset);
  if (n > 0) std::memcpy(out, reader->bytes.data() + reader->offset, n);
  reader->offset += n;
  return static_cast<int>(n);
}

struct CloseGif {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};
using GifFile = std::unique_ptr<GifFileType, CloseGif>;

// The row of the frame that its n-th stored line fills: an interlaced frame stores every
// 8th row from 0, every 8th from 4, every 4th from 2, then every 2nd from 1.
std::uint32_t frame_row(std::uint32_t n, std::uint32_t height, bool interlaced) {
  if (!interlaced) return n;
  static constexpr std::uint32_t kStart[] = {0, 4, 2, 1};
  static constexpr std::uint32_t kStep[] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    const std::uint32_t rows =
        height > kStart[pass] ? (height - kStart[pass] + kStep[pass] - 1) / kStep[pass] : 0;
    if (n < rows) return kStart[pass] + n * kStep[pass];
    n -= rows;
  }
  return height;  // not reached: there are exactly `height` stored lines
}

// Decodes the frame whose descriptor comes next onto a transparent screen-sized canvas;
// pixels outside the screen are dropped, as are indices the color map does not hold.
std::optional<Image> read_frame(GifFileType* gif, int transparent_index) {
  if (DGifGetImageDesc(gif) == GIF_ERROR) return std::nullopt;
  const GifImageDesc& frame = gif->Image;
  // The frame is bounded like the image: its lines are decoded even where they fall off
  // the screen.
  if (!within_limits(static_cast<std::uint64_t>(std::max(frame.Width, 0)),
                     static_cast<std::uint64_t>(std::max(frame.Height, 0)), 1)) {
    return std::nullopt;
  }
  const ColorMapObject* colors = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
  if (colors == nullptr || colors->Colors == nullptr) return std::nullopt;

  auto image = allocate_image(static_cast<std::uint64_t>(gif->SWidth),
                              static_cast<std::uint64_t>(gif->SHeight), PixelLayout{4, 1});
  if (!image) return std::nullopt;
  const auto width = static_cast<std::uint32_t>(frame.Width);
  const auto height = static_cast<std::uint32_t>(frame.Height);
  const auto left = static_cast<std::uint32_t>(frame.Left);
  const auto top = static_cast<std::uint32_t>(frame.Top);
  SecretBytes line(width);
  for (std::uint32_t n = 0; n < height; ++n) {
    if (DGifGetLine(gif, line.data(), static_cast<int>(width)) == GIF_ERROR) return std::nullopt;
    const std::uint32_t y = top + frame_row(n, height, frame.Interlace);
    if (y >= image->height || left >= image->width) continue;
    std::uint8_t* out = image->pixels.data() + y * image->row_bytes() + std::size_t{left} * 4;
    const std::uint32_t visible = std::min(width, image->width - left);
    for (std::uint32_t x = 0; x < visible; ++x, out += 4) {
      const int index = line[x];
      if (index == transparent_index || index >= colors->ColorCount) continue;
      const GifColorType& c = colors->Colors[index];
      out[0] = c.Red;
      out[1] = c.Green;
      out[2] = c.Blue;
      out[3] = 255;
    }
  }
  return image;
}

}  // namespace

std::optional<Image> decode_gif(std::span<const std::uint8_t> bytes) noexcept {
  try {
    MemoryReader reader{bytes};
    int error = 0;
    GifFile gif(DGifOpen(&reader, read_from_memory, &error));
    if (!gif || !within_limits(static_cast<std::uint64_t>(std::max(gif->SWidth, 0)),
                               static_cast<std::uint64_t>(std::max(gif->SHeight, 0)), 4)) {
      return std::nullopt;
    }
    // Records up to the first frame: only its graphics control (the transparent index)
    // matters; every other extension is skipped block by block.
    int transparent_index = NO_TRANSPARENT_COLOR;
    for (;;) {
      GifRecordType type = UNDEFINED_RECORD_TYPE;
      if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) return std::nullopt;
      if (type == IMAGE_DESC_RECORD_TYPE) return read_frame(gif.get(), transparent_index);
      if (type != EXTENSION_RECORD_TYPE) return std::nullopt;
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) return std::nullopt;
      if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr) {
        GraphicsControlBlock control;
        if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) {
          transparent_index = control.TransparentColor;
        }
      }
      while (block != nullptr) {
        if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) return std::nullopt;
      }
    }
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace tarnwick::vault_runtime::image_preview
