/*
 * Turns image bytes into a data URL: decode_for_preview gives the pixels and the fitted size,
 * resize brings them to that size where they differ, encode_png writes the PNG, and its Base64
 * goes straight behind the prefix. A failure at any step ends in nullopt.
 */
#include "image_preview/image_preview.h"

#include <openssl/evp.h>

#include "image_preview/decoders.h"
#include "image_preview/png_encoder.h"
#include "image_preview/preview_limits.h"
#include "image_preview/resample.h"

namespace tarnwick::vault_runtime {

std::optional<SecretString> image_preview_bytes(std::span<const std::uint8_t> bytes) noexcept {
  using namespace image_preview;
  try {
    auto source = decode_for_preview(bytes);
    if (!source) return std::nullopt;
    Image& image = source->image;
    if (source->fitted != Size{image.width, image.height}) image = resize(image, source->fitted);
    const auto png = encode_png(image);
    // EVP_EncodeBlock counts in int: the largest PNG let through, 1610612733 bytes, becomes
    // 2147483644 characters, just within INT32_MAX.
    if (!png || png->size() > static_cast<std::size_t>(INT32_MAX) / 4 * 3) return std::nullopt;

    SecretString url(kDataUrlPrefix);
    // Each started group of 3 bytes becomes 4 characters: 100 bytes make 34 groups, so 136
    // characters.
    const std::size_t encoded = (png->size() + 2) / 3 * 4;
    url.resize(kDataUrlPrefix.size() + encoded + 1);  // EVP_EncodeBlock writes a closing NUL
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(url.data() + kDataUrlPrefix.size()),
                                        png->data(), static_cast<int>(png->size()));
    if (written < 0 || static_cast<std::size_t>(written) != encoded) return std::nullopt;
    url.resize(kDataUrlPrefix.size() + encoded);
    return url;
  } catch (...) {
    return std::nullopt;
  }
}

bool has_image_signature(std::span<const std::uint8_t> bytes) noexcept {
  return image_preview::detect_format(bytes).has_value();
}

}  // namespace tarnwick::vault_runtime
