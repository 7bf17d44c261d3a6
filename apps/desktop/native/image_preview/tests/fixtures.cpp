/*
 * Builds small image files in memory for the decoder tests, from given samples or from a
 * repeatable pattern. Samples become an Image first, and an encoder then turns it into file bytes:
 * the format's library for PNG, JPEG, GIF, TIFF and WebP, code written here for BMP and the PNG
 * without pixels. Library output reaches a Bytes either through write callbacks or as a library
 * buffer that is copied and then freed. The functions that take a finished file overwrite header
 * fields in place, so a header can announce a size that its data does not have. Input that fails a
 * check here throws.
 */
#include "image_preview/tests/fixtures.h"

#include <cstdio>  // jpeglib.h needs FILE and size_t declared first

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>
#include <webp/mux.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace tarnwick::vault_runtime::image_preview::fixtures {
namespace {

// Big-endian, as PNG chunks need: the casts keep the low eight bits, so 0x1234 is appended as
// 0x12, 0x34.
void put16be(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
void put32be(Bytes& out, std::uint32_t v) {
  put16be(out, v >> 16);
  put16be(out, v & 0xFFFF);
}
// Little-endian, as BMP headers need: 0x1234 is appended as 0x34, 0x12.
void put16le(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32le(Bytes& out, std::uint32_t v) {
  put16le(out, v & 0xFFFF);
  put16le(out, v >> 16);
}

// The index counts samples, not bytes. Two-byte samples are held in the machine's own byte order
// and copied out with memcpy, since the pixel buffer is only a run of bytes.
std::uint16_t sample(const Image& image, std::size_t index) {
  if (image.layout.bytes_per_sample == 1) return image.pixels[index];
  std::uint16_t v;
  std::memcpy(&v, image.pixels.data() + index * 2, 2);
  return v;
}

// A fixture that cannot be made is a broken test, not a case to handle.
[[noreturn]] void png_failed(png_structp, png_const_charp message) {
  // libpng requires that its error handler does not return, so this one leaves by an exception;
  // that is why the writer below sets up no setjmp.
  throw std::runtime_error(std::string("png fixture: ") + message);
}

// The io pointer is the Bytes handed to png_set_write_fn. libpng delivers the file in many pieces
// and in file order, so appending is enough.
void append_png_data(png_structp png, png_bytep data, std::size_t size) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + size);
}
// An explicit empty flush is needed: given null, libpng would use its own stdio flush and take the
// Bytes for a FILE.
void flush_nothing(png_structp) {}

// The length counts the data alone, while the checksum covers the type and the data. The start is
// therefore taken after the length is written; with empty data the checksum covers just the four
// type bytes.
void png_chunk(Bytes& out, const char* type, const Bytes& data) {
  put32be(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  put32be(out,
          static_cast<std::uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

// giflib takes any result other than the requested size as a failed write.
int gif_write(GifFileType* gif, const GifByteType* data, int size) {
  auto* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), data, data + size);
  return size;
}

// The file that libtiff works on. The position may lie beyond the end of the data: a read there
// gives nothing, and a write fills the gap with zeros.
struct MemoryStream {
  Bytes data;
  std::uint64_t position = 0;
};
MemoryStream& stream_of(thandle_t handle) { return *static_cast<MemoryStream*>(handle); }
tmsize_t stream_read(thandle_t handle, void* out, tmsize_t size) {
  MemoryStream& s = stream_of(handle);
  // Without this check the subtraction below would wrap around for a position past the end.
  if (s.position >= s.data.size()) return 0;
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(size), s.data.size() - s.position);
  std::memcpy(out, s.data.data() + s.position, n);
  s.position += n;
  return static_cast<tmsize_t>(n);
}
tmsize_t stream_write(thandle_t handle, void* in, tmsize_t size) {
  MemoryStream& s = stream_of(handle);
  const std::size_t n = static_cast<std::size_t>(size);
  // The data grows only when the write passes its end. Earlier bytes must be replaceable in place,
  // because libtiff goes back to the header to enter where the directory lies.
  if (s.data.size() < s.position + n) s.data.resize(s.position + n);
  std::memcpy(s.data.data() + s.position, in, n);
  s.position += n;
  return size;
}
toff_t stream_seek(thandle_t handle, toff_t offset, int whence) {
  MemoryStream& s = stream_of(handle);
  // The offset is unsigned, and a negative move works by wrapping: from position 10, an offset of
  // 2^64 - 4 arrives at 6.
  const std::uint64_t base = whence == SEEK_CUR ? s.position : whence == SEEK_END ? s.data.size() : 0;
  s.position = base + offset;
  return s.position;
}
// Closing leaves the stream alone: it belongs to the caller, who reads the data after TIFFClose.
int stream_close(thandle_t) { return 0; }
toff_t stream_size(thandle_t handle) { return stream_of(handle).data.size(); }
// A result of 0 refuses memory mapping, so libtiff goes through the read callback instead.
int stream_map(thandle_t, void**, toff_t*) { return 0; }
void stream_unmap(thandle_t, void*, toff_t) {}

// Lossless, so that tests can compare samples exactly. The encoder takes only 8-bit RGB or RGBA,
// hence the check on the layout.
Bytes webp_bitstream(const Image& image) {
  if (image.layout.bytes_per_sample != 1 || image.layout.channels < 3)
    throw std::invalid_argument("webp fixture");
  std::uint8_t* out = nullptr;
  const int stride = static_cast<int>(image.row_bytes());
  const std::size_t size = image.layout.channels == 4
                               ? WebPEncodeLosslessRGBA(image.pixels.data(), static_cast<int>(image.width),
                                                        static_cast<int>(image.height), stride, &out)
                               : WebPEncodeLosslessRGB(image.pixels.data(), static_cast<int>(image.width),
                                                       static_cast<int>(image.height), stride, &out);
  // The simple encoders report failure as a size of 0. On success the library owns the allocation,
  // so it is copied and handed back to WebPFree.
  if (size == 0) throw std::runtime_error("webp fixture");
  Bytes file(out, out + size);
  WebPFree(out);
  return file;
}

}  // namespace

Image make_image(std::uint32_t width, std::uint32_t height, PixelLayout layout,
                 const std::vector<std::uint16_t>& samples) {
  Image image;
  image.width = width;
  image.height = height;
  image.layout = layout;
  // The row size follows from the width and the layout, so both are set before the buffer is
  // sized.
  image.pixels.resize(image.row_bytes() * height);
  // The loop below writes one stored sample per list entry, so a list of another length would
  // leave pixels unset or run past the buffer. A 5 x 4 RGBA image at 8 bits needs exactly 80
  // samples.
  if (samples.size() * layout.bytes_per_sample != image.pixels.size())
    throw std::invalid_argument("sample count");
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (layout.bytes_per_sample == 1) {
      image.pixels[i] = static_cast<std::uint8_t>(samples[i]);
    } else {
      std::memcpy(image.pixels.data() + i * 2, &samples[i], 2);
    }
  }
  return image;
}

// Each coordinate and the channel has its own factor, so shifted rows, columns or channels give
// other values. At 8 bits, x 1, y 2, channel 1 gives (37 + 182 + 53 + 11) % 256 = 27.
Image pattern_image(std::uint32_t width, std::uint32_t height, PixelLayout layout) {
  std::vector<std::uint16_t> samples;
  const std::uint32_t range = layout.bytes_per_sample == 1 ? 256 : 65536;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      for (std::uint32_t c = 0; c < layout.channels; ++c) {
        const std::uint32_t v = range == 256 ? (x * 37 + y * 91 + c * 53 + 11) % range
                                             : (x * 9973 + y * 7919 + c * 4099 + 17) % range;
        // With two or four channels the last one is alpha, kept at a quarter of the range or more
        // (64 at 8 bits). Colors at a very low alpha would be lost when a decoder multiplies by
        // alpha and divides again, and a lossless WebP encoder may change colors under an alpha of
        // 0.
        const bool alpha = c + 1u == layout.channels && layout.channels % 2 == 0;
        samples.push_back(static_cast<std::uint16_t>(alpha ? std::max<std::uint32_t>(v, range / 4) : v));
      }
    }
  }
  return make_image(width, height, layout, samples);
}

// The inverse of make_image: 16-bit images give one value for each two bytes.
std::vector<std::uint16_t> samples_of(const Image& image) {
  std::vector<std::uint16_t> samples(image.pixels.size() / image.layout.bytes_per_sample);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = sample(image, i);
  return samples;
}

// Rows in the spec are already packed as PNG stores them. The header fields, the palette and the
// transparency must all be set before png_write_info, which writes the chunks that precede the
// pixels.
Bytes png_file(const PngSpec& spec) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_failed, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, append_png_data, flush_nothing);
  png_set_IHDR(png, info, spec.width, spec.height, spec.bit_depth, spec.color_type,
               spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> palette;
  // The bound takes whole triples only; an incomplete one at the end is left out.
  for (std::size_t i = 0; i + 2 < spec.palette.size(); i += 3) {
    palette.push_back(png_color{spec.palette[i], spec.palette[i + 1], spec.palette[i + 2]});
  }
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  if (!spec.transparency.empty()) {
    // A palette image lists one alpha per leading palette entry. Otherwise the two bytes are one
    // gray value, high byte first: {0, 7} marks gray 7 as transparent.
    if (spec.color_type == PNG_COLOR_TYPE_PALETTE) {
      png_set_tRNS(png, info, spec.transparency.data(), static_cast<int>(spec.transparency.size()), nullptr);
    } else {
      png_color_16 gray{};
      gray.gray = static_cast<png_uint_16>(spec.transparency[0] << 8 | spec.transparency[1]);
      png_set_tRNS(png, info, nullptr, 0, &gray);
    }
  }
  png_write_info(png, info);
  // libpng works out the packed row size from the header: 10 pixels of 1 bit take 2 bytes. The
  // spec's rows must hold this many bytes for each row of the image.
  const std::size_t row_bytes = png_get_rowbytes(png, info);
  std::vector<png_bytep> rows(spec.height);
  // Row pointers are not const in libpng, so they point into a copy rather than into the spec.
  Bytes data = spec.rows;
  for (std::uint32_t y = 0; y < spec.height; ++y) rows[y] = data.data() + y * row_bytes;
  // This call runs all interlacing passes itself, so the rows stay in plain top to bottom order in
  // both modes.
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

Bytes png_file(const Image& image, bool interlaced) {
  static constexpr int kColorTypes[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                        PNG_COLOR_TYPE_RGB_ALPHA};
  // Channel counts 1 to 4 pick the color type by position, and bytes per sample become a bit depth
  // of 8 or 16.
  PngSpec spec{image.width,
               image.height,
               kColorTypes[image.layout.channels - 1],
               image.layout.bytes_per_sample * 8,
               interlaced,
               {},
               {},
               {}};
  for (const std::uint16_t v : samples_of(image)) {
    // PNG stores 16-bit samples high byte first, whatever the machine's order, so each value is
    // split by hand.
    if (image.layout.bytes_per_sample == 2) spec.rows.push_back(static_cast<std::uint8_t>(v >> 8));
    spec.rows.push_back(static_cast<std::uint8_t>(v));
  }
  return png_file(spec);
}

// The signature and header are complete, with a correct checksum, but the one data chunk is empty.
// A decoder can thus read any claimed size without the test having to make the pixels.
Bytes png_header_only(std::uint32_t width, std::uint32_t height, int color_type, int bit_depth) {
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes header;
  put32be(header, width);
  put32be(header, height);
  header.insert(header.end(),
                {static_cast<std::uint8_t>(bit_depth), static_cast<std::uint8_t>(color_type), 0, 0, 0});
  png_chunk(out, "IHDR", header);
  png_chunk(out, "IDAT", {});
  return out;
}

namespace {

Bytes compress_jpeg(std::uint32_t width, std::uint32_t height, int components, J_COLOR_SPACE space,
                    const std::uint8_t* samples, bool progressive, bool adobe,
                    const std::vector<jpeg_scan_info>& scans = {}) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  // With no buffer given, libjpeg allocates one and sets the pointer and size when compression
  // finishes. They are read only after jpeg_finish_compress, and the buffer is released with free.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = width;
  info.image_height = height;
  info.input_components = components;
  info.in_color_space = space;
  // The defaults depend on the input color space, so it is set first, and they overwrite the other
  // settings, so quality, scans and the Adobe marker come after.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 95, TRUE);
  if (progressive) jpeg_simple_progression(&info);
  // A script replaces the default scans. When its scans cover parts of the coefficients, libjpeg
  // writes a progressive file even though the progressive flag is false. The list is only pointed
  // to, so it must live until compression ends.
  if (!scans.empty()) {
    info.scan_info = scans.data();
    info.num_scans = static_cast<int>(scans.size());
  }
  // The defaults switch the marker on for CMYK, so the plain variant has to switch it off. The
  // marker does not alter the samples: the caller passes them already inverted.
  if (space == JCS_CMYK) info.write_Adobe_marker = adobe;
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < height) {
    // Samples are tightly packed, without row padding. Widening before the product keeps the
    // offset out of 32-bit arithmetic.
    JSAMPROW row = const_cast<JSAMPROW>(samples + std::size_t{info.next_scanline} * width * components);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  Bytes file(buffer, buffer + size);
  std::free(buffer);
  return file;
}

}  // namespace

Bytes jpeg_file(const Image& image, bool progressive) {
  if (image.layout.bytes_per_sample != 1 || (image.layout.channels != 1 && image.layout.channels != 3)) {
    throw std::invalid_argument("jpeg fixture");
  }
  return compress_jpeg(image.width, image.height, image.layout.channels,
                       image.layout.channels == 1 ? JCS_GRAYSCALE : JCS_RGB, image.pixels.data(), progressive,
                       false);
}

// Makes a file with as many scans as possible per pass: 64 without refinement, which is within
// kMaxJpegScans (100), and 128 with it, which is beyond. A single component is needed because a
// progressive scan of the higher coefficients may hold only one.
Bytes scan_per_coefficient_jpeg(const Image& gray, bool refined) {
  if (gray.layout != PixelLayout{1, 1}) throw std::invalid_argument("jpeg fixture");
  // Each scan: component count, component, first and last coefficient, then the bit
  // position refined from and down to.
  const int low_bit = refined ? 1 : 0;
  std::vector<jpeg_scan_info> scans = {{1, {0}, 0, 0, 0, low_bit}};
  for (int k = 1; k < 64; ++k) scans.push_back({1, {0}, k, k, 0, low_bit});
  if (refined) {
    // Refinement scans supply the lowest bit that the first round left out, so they must follow
    // the first scan of the same coefficient.
    scans.push_back({1, {0}, 0, 0, 1, 0});
    for (int k = 1; k < 64; ++k) scans.push_back({1, {0}, k, k, 1, 0});
  }
  return compress_jpeg(gray.width, gray.height, 1, JCS_GRAYSCALE, gray.pixels.data(), false, false, scans);
}

Bytes cmyk_jpeg_file(std::uint32_t width, std::uint32_t height, const Bytes& cmyk, bool adobe) {
  return compress_jpeg(width, height, 4, JCS_CMYK, cmyk.data(), false, adobe);
}

// Changes the size announced in the frame header and leaves the compressed data as it was.
Bytes with_jpeg_size(Bytes jpeg, std::uint16_t width, std::uint16_t height) {
  // The walk starts after the two-byte start marker. The bound keeps the reads and the writes up
  // to p + 8 inside the file.
  for (std::size_t p = 2; p + 9 < jpeg.size();) {
    if (jpeg[p] != 0xFF) break;
    const std::uint8_t marker = jpeg[p + 1];
    // These markers open baseline, extended and progressive frames. After the marker come a
    // two-byte length and one byte of precision, so the height sits at offset 5 and the width at
    // 7, both high byte first.
    if (marker >= 0xC0 && marker <= 0xC2) {
      jpeg[p + 5] = static_cast<std::uint8_t>(height >> 8);
      jpeg[p + 6] = static_cast<std::uint8_t>(height);
      jpeg[p + 7] = static_cast<std::uint8_t>(width >> 8);
      jpeg[p + 8] = static_cast<std::uint8_t>(width);
      return jpeg;
    }
    // A segment's length includes its own two bytes but not the marker: a segment of length 16 at
    // position 2 leads to position 20.
    p += 2 + (jpeg[p + 2] << 8 | jpeg[p + 3]);
  }
  throw std::invalid_argument("no frame header");
}

Bytes gif_file(std::uint16_t screen_width, std::uint16_t screen_height, const Bytes& palette,
               const std::vector<GifFrame>& frames, int transparent) {
  Bytes out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, gif_write, &error);
  // True selects version 89a, the one that has the graphics control extension written below.
  EGifSetGifVersion(gif, true);
  // GIF color tables hold a power of two of colors. Three colors are 9 bytes, so the count goes
  // from 2 to 4, and the unused entry stays black.
  int count = 2;
  while (count * 3 < static_cast<int>(palette.size())) count *= 2;
  std::vector<GifColorType> colors(static_cast<std::size_t>(count));
  for (std::size_t i = 0; i * 3 + 2 < palette.size(); ++i) {
    colors[i] = GifColorType{palette[i * 3], palette[i * 3 + 1], palette[i * 3 + 2]};
  }
  ColorMapObject* map = GifMakeMapObject(count, colors.data());
  if (EGifPutScreenDesc(gif, screen_width, screen_height, 8, 0, map) == GIF_ERROR)
    throw std::runtime_error("gif");
  GifFreeMapObject(map);
  for (const GifFrame& frame : frames) {
    // The control block applies to the next image only, so it is repeated before each frame. A
    // negative index means no transparency and no block.
    if (transparent >= 0) {
      GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, transparent};
      GifByteType extension[4];
      const std::size_t length = EGifGCBToExtension(&control, extension);
      EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension);
    }
    if (EGifPutImageDesc(gif, frame.left, frame.top, frame.width, frame.height, frame.interlaced, nullptr) ==
        GIF_ERROR) {
      throw std::runtime_error("gif frame");
    }
    std::vector<int> order;
    if (frame.interlaced) {
      // giflib writes lines in the order given, so the interlaced order is made here in four
      // passes. A frame of 5 rows is sent as 0, 4, 2, 1, 3, while its indices stay in top to
      // bottom order.
      for (const auto& [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}}) {
        for (int y = start; y < frame.height; y += step) order.push_back(y);
      }
    } else {
      for (int y = 0; y < frame.height; ++y) order.push_back(y);
    }
    for (const int y : order) {
      // The writer takes a mutable line, so each row is copied out of the const frame.
      Bytes line(frame.indices.begin() + y * frame.width, frame.indices.begin() + (y + 1) * frame.width);
      if (EGifPutLine(gif, line.data(), frame.width) == GIF_ERROR) throw std::runtime_error("gif line");
    }
  }
  // The end of the file is written on closing, so the bytes are complete only from here on.
  EGifCloseFile(gif, &error);
  return out;
}

namespace {

Bytes bmp_header(std::uint32_t width, std::int32_t height, std::uint32_t bits, std::uint32_t palette_entries,
                 std::uint32_t data_size) {
  // Pixels start after the 14-byte file header, the 40-byte info header and four bytes per palette
  // entry: 70 for four colors.
  const std::uint32_t offset = 14 + 40 + palette_entries * 4;
  Bytes out = {'B', 'M'};
  put32le(out, offset + data_size);
  put32le(out, 0);
  put32le(out, offset);
  put32le(out, 40);
  put32le(out, width);
  // A negative height marks rows stored from top to bottom; the cast keeps its two's complement
  // bits.
  put32le(out, static_cast<std::uint32_t>(height));
  put16le(out, 1);
  put16le(out, bits);
  put32le(out, 0);  // uncompressed
  put32le(out, data_size);
  put32le(out, 2835);
  put32le(out, 2835);
  put32le(out, palette_entries);
  put32le(out, 0);
  return out;
}

}  // namespace

Bytes bmp_file(const Image& image, bool top_down) {
  const std::uint32_t channels = image.layout.channels;
  if (image.layout.bytes_per_sample != 1 || channels < 3) throw std::invalid_argument("bmp fixture");
  // Each row is padded to a multiple of four bytes: 5 RGB pixels are 15 bytes and give a stride of
  // 16.
  const std::uint32_t stride = (image.width * channels + 3) / 4 * 4;
  const auto height = static_cast<std::int32_t>(image.height);
  Bytes out = bmp_header(image.width, top_down ? -height : height, channels * 8, 0, stride * image.height);
  for (std::uint32_t r = 0; r < image.height; ++r) {
    // Unless the file is top-down, the last image row is stored first.
    const std::uint32_t y = top_down ? r : image.height - 1 - r;
    const std::uint8_t* row = image.pixels.data() + y * image.row_bytes();
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const std::uint8_t* p = row + x * channels;
      // BMP stores blue first, so red and blue trade places; alpha, if present, stays last.
      out.insert(out.end(), {p[2], p[1], p[0]});
      if (channels == 4) out.push_back(p[3]);
    }
    // Growing the buffer appends zeros, which serve as the row's padding.
    out.resize(out.size() + stride - image.width * channels);
  }
  return out;
}

Bytes bmp_palette_file(std::uint32_t width, std::uint32_t height, const Bytes& palette,
                       const Bytes& indices) {
  const std::uint32_t stride = (width + 3) / 4 * 4;
  const auto entries = static_cast<std::uint32_t>(palette.size() / 3);
  Bytes out = bmp_header(width, static_cast<std::int32_t>(height), 8, entries, stride * height);
  for (std::uint32_t i = 0; i < entries; ++i) {
    // Palette entries are also blue first, and each takes a fourth, reserved byte of 0.
    out.insert(out.end(), {palette[i * 3 + 2], palette[i * 3 + 1], palette[i * 3], 0});
  }
  for (std::uint32_t r = 0; r < height; ++r) {
    const std::uint32_t y = height - 1 - r;
    out.insert(out.end(), indices.begin() + y * width, indices.begin() + (y + 1) * width);
    out.resize(out.size() + stride - width);
  }
  return out;
}

// Announces 32 bits per pixel with no pixel data behind the header, for checks that need only the
// claimed size.
Bytes bmp_header_only(std::uint32_t width, std::uint32_t height) {
  return bmp_header(width, static_cast<std::int32_t>(height), 32, 0, 0);
}

Bytes tiff_file(const Image& image, std::uint32_t rows_per_strip) {
  if (image.layout.bytes_per_sample != 1) throw std::invalid_argument("tiff fixture");
  // libtiff keeps a pointer to this stream, so the stream has to outlive the open file.
  MemoryStream stream;
  TIFF* tiff = TIFFClientOpen("fixture", "w", &stream, stream_read, stream_write, stream_seek, stream_close,
                              stream_size, stream_map, stream_unmap);
  if (tiff == nullptr) throw std::runtime_error("tiff fixture");
  const std::uint16_t channels = image.layout.channels;
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, image.width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, image.height);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, channels);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, channels <= 2 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rows_per_strip);
  // Two or four channels end in alpha. It is declared unassociated because the image's colors are
  // not multiplied by it; without the tag a reader would not know what the extra channel means.
  if (channels % 2 == 0) {
    std::uint16_t kind = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &kind);
  }
  for (std::uint32_t y = 0; y < image.height; ++y) {
    auto* row = const_cast<std::uint8_t*>(image.pixels.data() + y * image.row_bytes());
    if (TIFFWriteScanline(tiff, row, y, 0) != 1) throw std::runtime_error("tiff row");
  }
  // Closing writes the directory with all the fields, so the data is complete only after it.
  TIFFClose(tiff);
  return stream.data;
}

// Replaces one value in the first directory of a classic TIFF, in the file's own byte order,
// without moving anything.
Bytes with_tiff_field(Bytes tiff, std::uint16_t tag, std::uint32_t value) {
  const bool little = tiff[0] == 'I';
  const auto read = [&](std::size_t at, int n) {
    std::uint32_t v = 0;
    // The loop runs from the lowest byte up. In a big-endian file that byte comes last, so for n =
    // 2 the first step reads at + 1.
    for (int i = 0; i < n; ++i) v |= std::uint32_t{tiff[at + (little ? i : n - 1 - i)]} << (8 * i);
    return v;
  };
  const auto write = [&](std::size_t at, int n, std::uint32_t v) {
    for (int i = 0; i < n; ++i) tiff[at + (little ? i : n - 1 - i)] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  const std::uint32_t directory = read(4, 4);
  const std::uint32_t entries = read(directory, 2);
  for (std::uint32_t e = 0; e < entries; ++e) {
    // After a two-byte count, entries are 12 bytes each: tag at 0, type at 2, count at 4 and value
    // at 8. With a directory at 8, entry 3 starts at 8 + 2 + 36 = 46.
    const std::size_t at = directory + 2 + e * 12;
    if (read(at, 2) != tag) continue;
    // A single short or long fits in the entry itself; several values may be stored elsewhere,
    // with only their offset here.
    if (read(at + 4, 4) != 1) throw std::invalid_argument("tiff field holds more than one value");
    // A short fills just the first two bytes of the value field, so writing four would misplace it
    // in a big-endian file. Only the low 16 bits of the value are then kept.
    write(at + 8, read(at + 2, 2) == TIFF_SHORT ? 2 : 4, value);
    return tiff;
  }
  throw std::invalid_argument("tiff field missing");
}

Bytes with_tiff_size(Bytes tiff, std::uint32_t width, std::uint32_t height) {
  return with_tiff_field(with_tiff_field(std::move(tiff), TIFFTAG_IMAGEWIDTH, width), TIFFTAG_IMAGELENGTH,
                         height);
}

Bytes webp_file(const Image& image) { return webp_bitstream(image); }

// For tests of the lossy bitstream, whose samples come back only approximately; webp_file is the
// exact one.
Bytes lossy_webp_file(const Image& image, float quality) {
  if (image.layout.bytes_per_sample != 1 || image.layout.channels < 3)
    throw std::invalid_argument("webp fixture");
  std::uint8_t* out = nullptr;
  const int stride = static_cast<int>(image.row_bytes());
  const std::size_t size = image.layout.channels == 4
                               ? WebPEncodeRGBA(image.pixels.data(), static_cast<int>(image.width),
                                                static_cast<int>(image.height), stride, quality, &out)
                               : WebPEncodeRGB(image.pixels.data(), static_cast<int>(image.width),
                                               static_cast<int>(image.height), stride, quality, &out);
  if (size == 0) throw std::runtime_error("webp fixture");
  Bytes file(out, out + size);
  WebPFree(out);
  return file;
}

Bytes animated_webp_file(int canvas_width, int canvas_height, const std::vector<WebpFrame>& frames) {
  WebPMux* mux = WebPMuxNew();
  for (const WebpFrame& frame : frames) {
    const Bytes bitstream = webp_bitstream(frame.image);
    WebPMuxFrameInfo info{};
    // The frame info only points at the bitstream, which ends with this loop pass. The last
    // argument of WebPMuxPushFrame therefore asks for a copy.
    info.bitstream = WebPData{bitstream.data(), bitstream.size()};
    info.x_offset = frame.left;
    info.y_offset = frame.top;
    info.duration = 100;
    info.id = WEBP_CHUNK_ANMF;
    info.dispose_method = WEBP_MUX_DISPOSE_NONE;
    info.blend_method = WEBP_MUX_BLEND;
    if (WebPMuxPushFrame(mux, &info, 1) != WEBP_MUX_OK) throw std::runtime_error("webp frame");
  }
  WebPMuxAnimParams params{0, 0};
  if (WebPMuxSetCanvasSize(mux, canvas_width, canvas_height) != WEBP_MUX_OK ||
      WebPMuxSetAnimationParams(mux, &params) != WEBP_MUX_OK) {
    throw std::runtime_error("webp animation");
  }
  // The assembled file is a separate allocation: it is copied out and cleared on its own, besides
  // the mux.
  WebPData assembled{};
  if (WebPMuxAssemble(mux, &assembled) != WEBP_MUX_OK) throw std::runtime_error("webp assemble");
  Bytes file(assembled.bytes, assembled.bytes + assembled.size);
  WebPDataClear(&assembled);
  WebPMuxDelete(mux);
  return file;
}

Bytes with_webp_size(Bytes webp, std::uint32_t width, std::uint32_t height) {
  // The first chunk's tag follows the 12 bytes of the RIFF header. Only a lossless chunk has the
  // packed size field changed below.
  if (std::memcmp(webp.data() + 12, "VP8L", 4) != 0) throw std::invalid_argument("not lossless");
  std::uint32_t bits = 0;
  for (int i = 0; i < 4; ++i) bits |= std::uint32_t{webp[21 + i]} << (8 * i);
  // The width less one takes the low 14 bits and the height less one the next 14; the top four
  // bits are kept. A size of 5 x 6 gives 4 + 5 * 16384 = 81924. Sides must lie in 1 to 16384, or
  // they spill into the neighbouring bits.
  bits = (bits & ~0x0FFFFFFFu) | (width - 1) | (height - 1) << 14;
  for (int i = 0; i < 4; ++i) webp[21 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
  return webp;
}

// Changes only the canvas size in the extended header, while the frames inside keep theirs. Each
// side is stored less one in three bytes, lowest first, so it must lie in 1 to 2^24.
Bytes with_webp_canvas(Bytes webp, std::uint32_t width, std::uint32_t height) {
  if (std::memcmp(webp.data() + 12, "VP8X", 4) != 0) throw std::invalid_argument("no canvas");
  for (int i = 0; i < 3; ++i) {
    webp[24 + i] = static_cast<std::uint8_t>((width - 1) >> (8 * i));
    webp[27 + i] = static_cast<std::uint8_t>((height - 1) >> (8 * i));
  }
  return webp;
}

}  // namespace tarnwick::vault_runtime::image_preview::fixtures
