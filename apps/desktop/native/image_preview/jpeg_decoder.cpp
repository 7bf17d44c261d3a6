#include <cstdio>  // jpeglib.h needs FILE and size_t declared first

#include <jerror.h>
#include <jpeglib.h>

#include <csetjmp>
#include <unordered_set>
#include <vector>

#include "image_preview/decoders.h"
#include "image_preview/preview_limits.h"

namespace tarnwick::vault_runtime::image_preview {
namespace {

// A block libjpeg's memory manager handed out, which may hold image content (sample rows,
// coefficients, Huffman state).
struct HandedOut {
  void* data;
  std::size_t size;
  int pool;
};

// A virtual array of rows (the coefficients of a progressive image), and the rows of it the
// library was given: its manager allocates the array's memory internally.
struct VirtualRows {
  void* array;
  std::size_t row_bytes;
  int pool;
  std::unordered_set<void*> rows;
};

struct Decompressor {
  jpeg_decompress_struct info{};
  jpeg_error_mgr errors{};
  jpeg_progress_mgr progress{};
  std::jmp_buf jump{};
  bool created = false;
  // libjpeg's own memory manager, whose methods ours wrap.
  jpeg_memory_mgr library{};
  std::vector<HandedOut> blocks;
  std::vector<VirtualRows> virtual_rows;
  bool out_of_memory = false;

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

// --- Wiping memory ---
//
// libjpeg lets an application put its own methods in the memory manager. Ours call the
// library's and note every block and row handed out; before a pool goes back to the heap
// (at the end of the image, on an error, when the object is destroyed) they wipe what they
// noted. Nothing is noted once noting fails (a decoding that failed to allocate ends anyway).

template <typename F>
void note(Decompressor& d, F&& add) noexcept {
  if (d.out_of_memory) return;
  try {
    add();
  } catch (...) {
    d.out_of_memory = true;
  }
}

void note_block(j_common_ptr info, int pool, void* data, std::size_t size) {
  Decompressor& d = owner(info);
  if (data != nullptr) note(d, [&] { d.blocks.push_back({data, size, pool}); });
}

void* alloc_small(j_common_ptr info, int pool, std::size_t size) {
  void* data = owner(info).library.alloc_small(info, pool, size);
  note_block(info, pool, data, size);
  return data;
}

void* alloc_large(j_common_ptr info, int pool, std::size_t size) {
  void* data = owner(info).library.alloc_large(info, pool, size);
  note_block(info, pool, data, size);
  return data;
}

JSAMPARRAY alloc_sarray(j_common_ptr info, int pool, JDIMENSION samples_per_row, JDIMENSION rows) {
  JSAMPARRAY array = owner(info).library.alloc_sarray(info, pool, samples_per_row, rows);
  for (JDIMENSION r = 0; r < rows; ++r)
    note_block(info, pool, array[r], std::size_t{samples_per_row} * sizeof(JSAMPLE));
  return array;
}

JBLOCKARRAY alloc_barray(j_common_ptr info, int pool, JDIMENSION blocks_per_row, JDIMENSION rows) {
  JBLOCKARRAY array = owner(info).library.alloc_barray(info, pool, blocks_per_row, rows);
  for (JDIMENSION r = 0; r < rows; ++r)
    note_block(info, pool, array[r], std::size_t{blocks_per_row} * sizeof(JBLOCK));
  return array;
}

void note_virtual(j_common_ptr info, void* array, std::size_t row_bytes, int pool) {
  Decompressor& d = owner(info);
  if (array != nullptr) note(d, [&] { d.virtual_rows.push_back({array, row_bytes, pool, {}}); });
}

jvirt_sarray_ptr request_virt_sarray(j_common_ptr info, int pool, boolean pre_zero,
                                     JDIMENSION samples_per_row, JDIMENSION rows, JDIMENSION max_access) {
  jvirt_sarray_ptr array =
      owner(info).library.request_virt_sarray(info, pool, pre_zero, samples_per_row, rows, max_access);
  note_virtual(info, array, std::size_t{samples_per_row} * sizeof(JSAMPLE), pool);
  return array;
}

jvirt_barray_ptr request_virt_barray(j_common_ptr info, int pool, boolean pre_zero, JDIMENSION blocks_per_row,
                                     JDIMENSION rows, JDIMENSION max_access) {
  jvirt_barray_ptr array =
      owner(info).library.request_virt_barray(info, pool, pre_zero, blocks_per_row, rows, max_access);
  note_virtual(info, array, std::size_t{blocks_per_row} * sizeof(JBLOCK), pool);
  return array;
}

template <typename Row>
void note_rows(j_common_ptr info, void* array, Row* rows, JDIMENSION count) {
  Decompressor& d = owner(info);
  for (VirtualRows& v : d.virtual_rows) {
    if (v.array != array) continue;
    note(d, [&] {
      for (JDIMENSION r = 0; r < count; ++r) v.rows.insert(rows[r]);
    });
    return;
  }
}

JSAMPARRAY access_virt_sarray(j_common_ptr info, jvirt_sarray_ptr array, JDIMENSION start, JDIMENSION count,
                              boolean writable) {
  JSAMPARRAY rows = owner(info).library.access_virt_sarray(info, array, start, count, writable);
  note_rows(info, array, rows, count);
  return rows;
}

JBLOCKARRAY access_virt_barray(j_common_ptr info, jvirt_barray_ptr array, JDIMENSION start, JDIMENSION count,
                               boolean writable) {
  JBLOCKARRAY rows = owner(info).library.access_virt_barray(info, array, start, count, writable);
  note_rows(info, array, rows, count);
  return rows;
}

// Wipes what was noted of `pool` (every pool when negative) and forgets it.
void wipe_noted(Decompressor& d, int pool) noexcept {
  const auto gone = [pool](int p) { return pool < 0 || p == pool; };
  std::erase_if(d.blocks, [&](const HandedOut& b) {
    if (!gone(b.pool)) return false;
    secure_wipe(b.data, b.size);
    return true;
  });
  std::erase_if(d.virtual_rows, [&](const VirtualRows& v) {
    if (!gone(v.pool)) return false;
    for (void* row : v.rows) secure_wipe(row, v.row_bytes);
    return true;
  });
}

void free_pool(j_common_ptr info, int pool) {
  Decompressor& d = owner(info);
  wipe_noted(d, pool);
  d.library.free_pool(info, pool);
}

void self_destruct(j_common_ptr info) {
  Decompressor& d = owner(info);
  wipe_noted(d, -1);
  d.library.self_destruct(info);
}

void wrap_memory_manager(Decompressor& d) {
  jpeg_memory_mgr& mem = *d.info.mem;
  d.library = mem;
  mem.alloc_small = alloc_small;
  mem.alloc_large = alloc_large;
  mem.alloc_sarray = alloc_sarray;
  mem.alloc_barray = alloc_barray;
  mem.request_virt_sarray = request_virt_sarray;
  mem.request_virt_barray = request_virt_barray;
  mem.access_virt_sarray = access_virt_sarray;
  mem.access_virt_barray = access_virt_barray;
  mem.free_pool = free_pool;
  mem.self_destruct = self_destruct;
}

// --- Decoding ---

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
bool read_jpeg(Decompressor& d, std::span<const std::uint8_t> bytes, bool for_preview,
               std::optional<Image>& image, SecretBytes& cmyk_row) {
  if (setjmp(d.jump)) return false;
  d.created = true;
  jpeg_create_decompress(&d.info);
  d.info.client_data = &d;
  wrap_memory_manager(d);
  d.info.mem->max_memory_to_use = static_cast<long>(kMaxJpegMemoryBytes);
  d.progress.progress_monitor = limit_scans;
  d.info.progress = &d.progress;
  jpeg_mem_src(&d.info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  if (jpeg_read_header(&d.info, TRUE) != JPEG_HEADER_OK) return false;

  const bool cmyk = d.info.jpeg_color_space == JCS_CMYK || d.info.jpeg_color_space == JCS_YCCK;
  const bool gray = d.info.jpeg_color_space == JCS_GRAYSCALE;
  const PixelLayout layout{gray ? std::uint8_t{1} : std::uint8_t{3}, 1};
  d.info.out_color_space = gray ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB;
  // Accepted by the size it is stored at, whatever size it is then decoded at.
  if (!within_limits(d.info.image_width, d.info.image_height, layout.bytes_per_pixel())) return false;
  if (for_preview) {
    d.info.scale_num = jpeg_preview_eighths(d.info.image_width, d.info.image_height);
    d.info.scale_denom = 8;
  }
  jpeg_calc_output_dimensions(&d.info);
  image = allocate_image(d.info.output_width, d.info.output_height, layout);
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

std::optional<PreviewSource> decode(std::span<const std::uint8_t> bytes, bool for_preview) noexcept {
  try {
    Decompressor d;
    d.info.err = jpeg_std_error(&d.errors);
    d.errors.error_exit = jump_on_error;
    d.errors.emit_message = on_message;
    d.errors.output_message = print_nothing;
    d.info.client_data = &d;
    std::optional<Image> image;
    SecretBytes cmyk_row;
    if (!read_jpeg(d, bytes, for_preview, image, cmyk_row)) return std::nullopt;
    // The fit is that of the stored size, which a reduced image only approximates.
    return PreviewSource{std::move(*image), fit_to_box(d.info.image_width, d.info.image_height)};
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

std::uint32_t jpeg_preview_eighths(std::uint32_t width, std::uint32_t height) noexcept {
  const Size fitted = fit_to_box(width, height);
  const auto covers = [](std::uint64_t stored, std::uint32_t eighths, std::uint32_t needed) {
    return (stored * eighths + 7) / 8 >= needed;  // libjpeg rounds a scaled size up
  };
  for (std::uint32_t n = 1; n < 8; ++n) {
    if (covers(width, n, fitted.width) && covers(height, n, fitted.height)) return n;
  }
  return 8;
}

std::optional<Image> decode_jpeg(std::span<const std::uint8_t> bytes) noexcept {
  auto decoded = decode(bytes, false);
  if (!decoded) return std::nullopt;
  return std::move(decoded->image);
}

std::optional<PreviewSource> decode_jpeg_for_preview(std::span<const std::uint8_t> bytes) noexcept {
  return decode(bytes, true);
}

}  // namespace tarnwick::vault_runtime::image_preview
