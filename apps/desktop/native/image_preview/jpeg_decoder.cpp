#include <cstdio>  // jpeglib.h needs FILE and size_t declared first

#include <jerror.h>
#include <jpeglib.h>

#include <csetjmp>

#include "image_preview/decoders.h"
#include "image_preview/preview_limits.h"

namespace tarnwick::vault_runtime::image_preview {
namespace {

struct Decompressor {
  jpeg_decompress_struct info{};
  jpeg_error_mgr errors{};
  jpeg_progress_mgr progress{};
  std::jmp_buf jump{};
  bool created = false;

  ~Decompressor() {
    if (created) jpeg_destroy_decompress(&info);
  }
};

Decompressor& owner(j_common_ptr info) { return *static_cast<Decompressor*>(info->client_data); }

// libjpeg's errors jump back to the setjmp of the call that failed; nothing is printed.
[[noreturn]] void jump_on_error(j_common_ptr info) { std::longjmp(owner(info).jump, 1); }

// Running out of data is only a warning to libjpeg, which then fills the rest of the image
// with gray; here it fails the decoding like any other truncated file.
void on_message(j_common_ptr info, int level) {
  if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) jump_on_error(info);
}

void print_nothing(j_common_ptr) {}

void limit_scans(j_common_ptr info) {
  if (reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > kMaxJpegScans) jump_on_error(info);
}

// Adobe applications store CMYK inverted (0 = full ink); others store it plainly.
void cmyk_to_rgb(const std::uint8_t* cmyk, std::uint8_t* rgb, std::uint32_t width, bool inverted) {
  for (std::uint32_t x = 0; x < width; ++x, cmyk += 4, rgb += 3) {
    const unsigned k = inverted ? cmyk[3] : 255u - cmyk[3];
    for (int c = 0; c < 3; ++c) {
      const unsigned v = inverted ? cmyk[c] : 255u - cmyk[c];
      rgb[c] = static_cast<std::uint8_t>((v * k + 127) / 255);
    }
  }
}

// Every object that must survive a jump out of libjpeg lives in the caller's frame; this
// frame holds nothing that needs destroying.
bool read_jpeg(Decompressor& d, std::span<const std::uint8_t> bytes, std::optional<Image>& image,
               SecretBytes& cmyk_row) {
  if (setjmp(d.jump)) return false;
  d.created = true;
  jpeg_create_decompress(&d.info);
  d.info.client_data = &d;
  d.info.mem->max_memory_to_use = static_cast<long>(kMaxJpegMemoryBytes);
  d.progress.progress_monitor = limit_scans;
  d.info.progress = &d.progress;
  jpeg_mem_src(&d.info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  if (jpeg_read_header(&d.info, TRUE) != JPEG_HEADER_OK) return false;

  const bool cmyk = d.info.jpeg_color_space == JCS_CMYK || d.info.jpeg_color_space == JCS_YCCK;
  const bool gray = d.info.jpeg_color_space == JCS_GRAYSCALE;
  d.info.out_color_space = gray ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB;
  image = allocate_image(d.info.image_width, d.info.image_height,
                         PixelLayout{gray ? std::uint8_t{1} : std::uint8_t{3}, 1});
  if (!image) return false;

  jpeg_start_decompress(&d.info);
  const int components = cmyk ? 4 : image->layout.channels;
  if (d.info.output_width != image->width || d.info.output_height != image->height ||
      d.info.output_components != components) {
    return false;
  }
  if (cmyk) cmyk_row.resize(std::size_t{image->width} * 4);
  while (d.info.output_scanline < d.info.output_height) {
    std::uint8_t* row = image->pixels.data() + d.info.output_scanline * image->row_bytes();
    JSAMPROW target = cmyk ? cmyk_row.data() : row;
    if (jpeg_read_scanlines(&d.info, &target, 1) != 1) return false;
    if (cmyk) cmyk_to_rgb(cmyk_row.data(), row, image->width, d.info.saw_Adobe_marker);
  }
  jpeg_finish_decompress(&d.info);
  return true;
}

}  // namespace

std::optional<Image> decode_jpeg(std::span<const std::uint8_t> bytes) noexcept {
  try {
    Decompressor d;
    d.info.err = jpeg_std_error(&d.errors);
    d.errors.error_exit = jump_on_error;
    d.errors.emit_message = on_message;
    d.errors.output_message = print_nothing;
    d.info.client_data = &d;
    std::optional<Image> image;
    SecretBytes cmyk_row;
    if (!read_jpeg(d, bytes, image, cmyk_row)) return std::nullopt;
    return image;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace tarnwick::vault_runtime::image_preview
