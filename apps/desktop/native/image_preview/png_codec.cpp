/*
 * Decodes a PNG into an Image and encodes an Image as a PNG through libpng, with memory in place
 * of files. decode_png and encode_png own the libpng structures, the buffers and the row pointers;
 * read_png and write_png make the calls that may jump and turn a jump into false. libpng works
 * directly on the Image's pixels through the row pointers, while the file's bytes pass through
 * read_from_memory and write_to_memory.
 */
#include <png.h>

#include <bit>
#include <csetjmp>
#include <cstring>
#include <vector>

#include "image_preview/decoders.h"
#include "image_preview/library_memory.h"
#include "image_preview/png_encoder.h"
#include "image_preview/preview_limits.h"

namespace tarnwick::vault_runtime::image_preview {
namespace {

// libpng reports errors by jumping back to the setjmp of the call that failed; nothing is
// printed.
[[noreturn]] void jump_on_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
// A warning lets the work go on; only an error jumps.
void ignore_warning(png_structp, png_const_charp) {}

struct MemoryReader {
  std::span<const std::uint8_t> bytes;
  std::size_t offset = 0;
};

void read_from_memory(png_structp png, png_bytep out, std::size_t count) {
  auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
  // The offset never passes the size, so the subtraction cannot wrap. With 10 bytes left, a
  // request for 20 fails as a whole: png_error does not return, so nothing is copied.
  if (count > reader->bytes.size() - reader->offset) png_error(png, "truncated");
  std::memcpy(out, reader->bytes.data() + reader->offset, count);
  reader->offset += count;
}

void write_to_memory(png_structp png, png_bytep data, std::size_t count) {
  auto* out = static_cast<SecretBytes*>(png_get_io_ptr(png));
  // No exception may cross libpng's frames: a failed allocation becomes a libpng error,
  // raised outside the handler so the exception is finished before the jump.
  bool grown = true;
  try {
    out->insert(out->end(), data, data + count);
  } catch (...) {
    grown = false;
  }
  if (!grown) png_error(png, "out of memory");
}

// Needed although it does nothing: given a null flush callback, libpng falls back to its stdio
// one, which would take the SecretBytes for a FILE.
void flush_nothing(png_structp) {}

// libpng's row buffers, its inflate and deflate state and its copy of the palette hold image
// content: they come from wiping memory.
png_voidp allocate(png_structp, png_alloc_size_t size) { return wiping_malloc(size); }
void release(png_structp, png_voidp block) { wiping_free(block); }

// The destructor covers every way out of decode_png, including the one where info could not be
// created and is still null.
struct ReadStructs {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~ReadStructs() { png_destroy_read_struct(&png, &info, nullptr); }
};

struct WriteStructs {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~WriteStructs() { png_destroy_write_struct(&png, &info); }
};

// libpng takes non-const row pointers for writing too; it never writes through them then.
std::vector<png_bytep> row_pointers(const Image& image) {
  // The pointers lead into image.pixels, so they hold only while that buffer is neither resized
  // nor freed.
  std::vector<png_bytep> rows(image.height);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    rows[y] = const_cast<png_bytep>(image.pixels.data() + y * image.row_bytes());
  }
  return rows;
}

// Every object that must survive a jump out of libpng lives in the caller's frame; this
// frame holds nothing that needs destroying.
bool read_png(png_structp png, png_infop info, std::optional<Image>& image, std::vector<png_bytep>& rows) {
  // An error in any libpng call below comes back here with a nonzero value. The locals set after
  // this point are not read on that path.
  if (setjmp(png_jmpbuf(png))) return false;
  // The limits must be set before png_read_info, which then fails on a larger header or chunk
  // instead of allocating for it.
  png_set_user_limits(png, kMaxSide, kMaxSide);
  png_set_chunk_malloc_max(png, kMaxPngChunkBytes);
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_read_info(png, info);

  const int color_type = png_get_color_type(png, info);
  const int bit_depth = png_get_bit_depth(png, info);
  if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (color_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  // Transparency adds a channel: a palette image that has it goes from RGB to RGBA, and plain gray
  // becomes gray + alpha.
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  // PNG stores 16-bit samples with the high byte first; Image holds them in native order.
  if (bit_depth == 16 && std::endian::native == std::endian::little) png_set_swap(png);
  // Makes png_read_image run all passes of an interlaced file over the same rows, so they end up
  // complete.
  png_set_interlace_handling(png);
  // Applies the conversions to info: from here the getters describe the converted pixels, which
  // the layout below depends on.
  png_read_update_info(png, info);

  const PixelLayout layout{png_get_channels(png, info),
                           static_cast<std::uint8_t>(png_get_bit_depth(png, info) == 16 ? 2 : 1)};
  image = allocate_image(png_get_image_width(png, info), png_get_image_height(png, info), layout);
  // libpng writes whole rows of its own length, so that length must equal ours or it would run
  // beyond the buffer. A 100 pixel wide RGBA image at 8 bits takes 400 bytes in both.
  if (!image || png_get_rowbytes(png, info) != image->row_bytes()) return false;
  rows = row_pointers(*image);
  png_read_image(png, rows.data());
  // The pixels are complete by now; reading on to the end chunk is what makes a file cut off after
  // them fail.
  png_read_end(png, nullptr);
  return true;
}

bool write_png(png_structp png, png_infop info, const Image& image, std::vector<png_bytep>& rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  static constexpr int kColorTypes[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                        PNG_COLOR_TYPE_RGB_ALPHA};
  // The channel count picks the color type, 3 giving kColorTypes[2], RGB. encode_png has already
  // held it to 1 to 4, so the index stays inside the table.
  png_set_IHDR(png, info, image.width, image.height, image.layout.bytes_per_sample * 8,
               kColorTypes[image.layout.channels - 1], PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, kPngCompressionLevel);
  png_write_info(png, info);
  // The swap is set after the header chunks are written and before the first row, so it affects
  // the pixels alone.
  if (image.layout.bytes_per_sample == 2 && std::endian::native == std::endian::little) png_set_swap(png);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

std::optional<Image> decode_png(std::span<const std::uint8_t> bytes) noexcept {
  try {
    ReadStructs s;
    s.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, jump_on_error, ignore_warning, nullptr,
                                     allocate, release);
    if (s.png == nullptr) return std::nullopt;
    s.info = png_create_info_struct(s.png);
    if (s.info == nullptr) return std::nullopt;
    MemoryReader reader{bytes};
    png_set_read_fn(s.png, &reader, read_from_memory);
    std::optional<Image> image;
    std::vector<png_bytep> rows;
    // A failure halfway leaves a partly filled image here; it is dropped, not returned.
    if (!read_png(s.png, s.info, image, rows)) return std::nullopt;
    return image;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<SecretBytes> encode_png(const Image& image) noexcept {
  try {
    const PixelLayout layout = image.layout;
    // write_png trusts these values: the channels index a table, and the row pointers assume a
    // buffer of exactly height rows. 720 x 480 RGBA at 8 bits must hold 2880 x 480 = 1382400
    // bytes.
    if (layout.channels < 1 || layout.channels > 4 ||
        (layout.bytes_per_sample != 1 && layout.bytes_per_sample != 2) || image.width == 0 ||
        image.height == 0 || image.pixels.size() != image.row_bytes() * image.height) {
      return std::nullopt;
    }
    WriteStructs s;
    s.png = png_create_write_struct_2(PNG_LIBPNG_VER_STRING, nullptr, jump_on_error, ignore_warning, nullptr,
                                      allocate, release);
    if (s.png == nullptr) return std::nullopt;
    s.info = png_create_info_struct(s.png);
    if (s.info == nullptr) return std::nullopt;
    SecretBytes out;
    png_set_write_fn(s.png, &out, write_to_memory, flush_nothing);
    std::vector<png_bytep> rows = row_pointers(image);
    if (!write_png(s.png, s.info, image, rows)) return std::nullopt;
    return out;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace tarnwick::vault_runtime::image_preview
