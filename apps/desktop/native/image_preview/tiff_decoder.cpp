#include <tiffio.h>

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "image_preview/decoders.h"
#include "image_preview/preview_limits.h"

namespace tarnwick::vault_runtime::image_preview {
namespace {

struct MemoryFile {
  std::span<const std::uint8_t> bytes;
  std::uint64_t offset = 0;
};

MemoryFile& file_of(thandle_t handle) { return *static_cast<MemoryFile*>(handle); }

tmsize_t read_proc(thandle_t handle, void* out, tmsize_t size) {
  MemoryFile& file = file_of(handle);
  if (size <= 0 || file.offset >= file.bytes.size()) return 0;
  const std::uint64_t n =
      std::min<std::uint64_t>(static_cast<std::uint64_t>(size), file.bytes.size() - file.offset);
  std::memcpy(out, file.bytes.data() + file.offset, static_cast<std::size_t>(n));
  file.offset += n;
  return static_cast<tmsize_t>(n);
}

tmsize_t write_proc(thandle_t, void*, tmsize_t) { return -1; }

toff_t seek_proc(thandle_t handle, toff_t offset, int whence) {
  MemoryFile& file = file_of(handle);
  std::uint64_t base = 0;
  if (whence == SEEK_CUR) base = file.offset;
  if (whence == SEEK_END) base = file.bytes.size();
  if (offset > UINT64_MAX - base) return static_cast<toff_t>(-1);
  file.offset = base + offset;
  return file.offset;
}

int close_proc(thandle_t) { return 0; }
toff_t size_proc(thandle_t handle) { return file_of(handle).bytes.size(); }
int map_nothing(thandle_t, void**, toff_t*) { return 0; }
void unmap_nothing(thandle_t, void*, toff_t) {}

// Handled: libtiff neither prints nor passes the message to its process-wide handlers.
int silence(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct FreeOptions {
  void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};
struct CloseTiff {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

// What libtiff's RGBA holds of the file: gray files keep one color channel, and only files
// with an extra sample keep alpha. libtiff hands out color with alpha premultiplied (it
// premultiplies unassociated alpha itself), and gray with alpha as stored.
struct StoredLayout {
  PixelLayout layout;
  bool premultiplied = false;
};

StoredLayout stored_layout(TIFF* tiff) {
  std::uint16_t photometric = 0;
  const bool gray = TIFFGetFieldDefaulted(tiff, TIFFTAG_PHOTOMETRIC, &photometric) == 1 &&
                    (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE);
  std::uint16_t extra = 0;
  std::uint16_t* kinds = nullptr;
  const bool alpha = TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extra, &kinds) == 1 && extra > 0;
  const bool unassociated = alpha && kinds != nullptr && kinds[0] == EXTRASAMPLE_UNASSALPHA;
  return StoredLayout{PixelLayout{static_cast<std::uint8_t>((gray ? 1 : 3) + (alpha ? 1 : 0)), 1},
                      alpha && !(gray && unassociated)};
}

// Moves each RGBA pixel to `layout` in place (no pixel moves forward), with straight alpha
// as PNG keeps it.
void to_stored_layout(Image& image, StoredLayout stored) {
  const std::size_t pixels = std::size_t{image.width} * image.height;
  std::uint8_t* p = image.pixels.data();
  const bool gray = stored.layout.channels <= 2;
  const bool alpha = stored.layout.channels % 2 == 0;
  std::size_t out = 0;
  for (std::size_t i = 0; i < pixels; ++i) {
    std::uint8_t rgba[4];
    std::memcpy(rgba, p + i * 4, 4);
    const unsigned a = rgba[3];
    if (stored.premultiplied && a != 0 && a != 255) {
      for (int c = 0; c < 3; ++c)
        rgba[c] = static_cast<std::uint8_t>(std::min(255u, (rgba[c] * 255u + a / 2) / a));
    }
    p[out++] = rgba[0];
    if (!gray) {
      p[out++] = rgba[1];
      p[out++] = rgba[2];
    }
    if (alpha) p[out++] = rgba[3];
  }
  secure_wipe(p + out, image.pixels.size() - out);
  image.pixels.resize(out);
  image.layout = stored.layout;
}

}  // namespace

std::optional<Image> decode_tiff(std::span<const std::uint8_t> bytes) noexcept {
  try {
    std::unique_ptr<TIFFOpenOptions, FreeOptions> options(TIFFOpenOptionsAlloc());
    if (!options) return std::nullopt;
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(kMaxPixelBytes));
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), silence, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), silence, nullptr);
    MemoryFile file{bytes};
    // "m": no memory mapping, so libtiff only ever reads through read_proc.
    std::unique_ptr<TIFF, CloseTiff> tiff(TIFFClientOpenExt("clipboard", "rm", &file, read_proc, write_proc,
                                                            seek_proc, close_proc, size_proc, map_nothing,
                                                            unmap_nothing, options.get()));
    if (!tiff) return std::nullopt;

    std::uint32_t width = 0;
    std::uint32_t height = 0;
    if (TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) != 1 ||
        TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height) != 1) {
      return std::nullopt;
    }
    // Only a file libtiff can read is worth its memory. It decodes into RGBA whatever the
    // file stores, so that is the memory it needs.
    char reason[1024];
    if (!TIFFRGBAImageOK(tiff.get(), reason)) return std::nullopt;
    auto image = allocate_image(width, height, PixelLayout{4, 1});
    if (!image) return std::nullopt;
    if (!TIFFReadRGBAImageOriented(tiff.get(), width, height,
                                   reinterpret_cast<std::uint32_t*>(image->pixels.data()),
                                   ORIENTATION_TOPLEFT, 1)) {
      return std::nullopt;
    }
    // Each pixel is one 32-bit value with red in its low byte: R, G, B, A in memory only on
    // little-endian machines.
    if constexpr (std::endian::native == std::endian::big) {
      for (std::size_t i = 0; i < image->pixels.size(); i += 4) {
        std::reverse(image->pixels.begin() + static_cast<std::ptrdiff_t>(i),
                     image->pixels.begin() + static_cast<std::ptrdiff_t>(i + 4));
      }
    }
    to_stored_layout(*image, stored_layout(tiff.get()));
    return image;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace tarnwick::vault_runtime::image_preview
