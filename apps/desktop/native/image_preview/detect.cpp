/*
 * Chooses a decoder from the leading bytes alone and hands it the whole input. Both entry points
 * rely on detect_format: decode_image dispatches to the full-size decoders, while
 * decode_for_preview sends JPEG and WebP to their preview decoders and passes everything else to
 * decode_image, adding the fitted size to the result.
 */
#include <algorithm>
#include <string_view>

#include "image_preview/decoders.h"

namespace tarnwick::vault_runtime::image_preview {
namespace {

// The length check comes first, so short or empty input is simply no match and nothing is read
// past the end: "WEBP" at 8 needs at least 12 bytes.
bool starts_with(std::span<const std::uint8_t> bytes, std::string_view signature, std::size_t at = 0) {
  return bytes.size() >= at + signature.size() &&
         std::equal(signature.begin(), signature.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                    [](char s, std::uint8_t b) { return static_cast<std::uint8_t>(s) == b; });
}

}  // namespace

// The sv literals carry their length, so signatures that contain a NUL byte are compared in full.
std::optional<ImageFormat> detect_format(std::span<const std::uint8_t> bytes) noexcept {
  using namespace std::string_view_literals;
  if (starts_with(bytes, "\x89PNG\r\n\x1A\n"sv)) return ImageFormat::Png;
  if (starts_with(bytes, "\xFF\xD8\xFF"sv)) return ImageFormat::Jpeg;
  if (starts_with(bytes, "GIF87a"sv) || starts_with(bytes, "GIF89a"sv)) return ImageFormat::Gif;
  if (starts_with(bytes, "BM"sv)) return ImageFormat::Bmp;
  // Classic and big TIFF, either byte order.
  if (starts_with(bytes, "II*\0"sv) || starts_with(bytes, "MM\0*"sv) || starts_with(bytes, "II+\0"sv) ||
      starts_with(bytes, "MM\0+"sv)) {
    return ImageFormat::Tiff;
  }
  // RIFF is a container for other kinds of file too, so the tag behind its four size bytes must
  // match as well.
  if (starts_with(bytes, "RIFF"sv) && starts_with(bytes, "WEBP"sv, 8)) return ImageFormat::Webp;
  return std::nullopt;
}

std::optional<Image> decode_image(std::span<const std::uint8_t> bytes) noexcept {
  const auto format = detect_format(bytes);
  if (!format) return std::nullopt;
  switch (*format) {
    case ImageFormat::Png:
      return decode_png(bytes);
    case ImageFormat::Jpeg:
      return decode_jpeg(bytes);
    case ImageFormat::Gif:
      return decode_gif(bytes);
    case ImageFormat::Bmp:
      return decode_bmp(bytes);
    case ImageFormat::Tiff:
      return decode_tiff(bytes);
    case ImageFormat::Webp:
      return decode_webp(bytes);
  }
  return std::nullopt;
}

std::optional<PreviewSource> decode_for_preview(std::span<const std::uint8_t> bytes) noexcept {
  const auto format = detect_format(bytes);
  if (format == ImageFormat::Jpeg) return decode_jpeg_for_preview(bytes);
  if (format == ImageFormat::Webp) return decode_webp_for_preview(bytes);
  // Unrecognised bytes also come here, as an empty format equals neither value above; decode_image
  // then refuses them.
  auto image = decode_image(bytes);
  if (!image) return std::nullopt;
  const Size fitted = fit_to_box(image->width, image->height);
  return PreviewSource{std::move(*image), fitted};
}

}  // namespace tarnwick::vault_runtime::image_preview
