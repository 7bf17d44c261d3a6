#include <cstdlib>
#include <cstring>

#include "image_preview/decoders.h"
#include "image_preview/library_memory.h"
#include "image_preview/preview_limits.h"

namespace tarnwick::vault_runtime::image_preview {
namespace {

// The reader's one block the size of the decoded image is the image's own pixel buffer, so it
// decodes straight into our wiping memory and no second copy of the pixels exists; its other
// blocks come from wiping memory too. Set for one reading on this thread.
struct Adoption {
  std::uint8_t* pixels = nullptr;
  std::size_t size = 0;
  bool handed = false;
};
thread_local Adoption adoption;

void* reader_malloc(std::size_t size) {
  if (adoption.pixels != nullptr && !adoption.handed && size == adoption.size) {
    adoption.handed = true;
    return adoption.pixels;
  }
  // stb_image never asks for more than one decoded image; anything larger is refused.
  return size <= kMaxPixelBytes ? wiping_malloc(size) : nullptr;
}
[[maybe_unused]] void* reader_realloc(void* block, std::size_t size) {
  if (block != nullptr && block == adoption.pixels) return nullptr;
  return size <= kMaxPixelBytes ? wiping_realloc(block, size) : nullptr;
}
void reader_free(void* block) {
  if (block != nullptr && block == adoption.pixels) return;
  wiping_free(block);
}

}  // namespace
}  // namespace tarnwick::vault_runtime::image_preview

// The reader is compiled here, for BMP only, with its size limit and the allocator above; its
// functions stay private to this file.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_NO_FAILURE_STRINGS
#define STBI_MAX_DIMENSIONS 8192
#define STBI_MALLOC(size) ::tarnwick::vault_runtime::image_preview::reader_malloc(size)
#define STBI_REALLOC(block, size) ::tarnwick::vault_runtime::image_preview::reader_realloc(block, size)
#define STBI_FREE(block) ::tarnwick::vault_runtime::image_preview::reader_free(block)
#include <stb/stb_image.h>

namespace tarnwick::vault_runtime::image_preview {
namespace {

static_assert(STBI_MAX_DIMENSIONS == kMaxSide);

std::uint32_t le16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at] | b[at + 1] << 8);
}
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
  return le16(b, at) | le16(b, at + 2) << 16;
}

// What the reader leaves unchecked: it reads past the end of the data as zeros, so a
// truncated file would come out with black rows; and it looks palette entries up without
// checking that the file holds them, so an index past the palette would show whatever its
// stack held. Both are refused here, mirroring where the reader finds the palette and the
// pixels (which always begin at the header's pixel offset).
bool complete_and_consistent(std::span<const std::uint8_t> b) {
  if (b.size() < 26) return false;
  const std::uint64_t offset = le32(b, 10);
  const std::uint32_t header = le32(b, 14);
  const bool core = header == 12;
  if (b.size() < (core ? 26u : 30u) || offset < 14 + std::uint64_t{header}) return false;
  const auto signed32 = [&](std::size_t at) -> std::int64_t {
    return static_cast<std::int32_t>(le32(b, at));
  };
  const std::int64_t width = core ? std::int64_t{le16(b, 18)} : signed32(18);
  const std::int64_t height = core ? std::int64_t{le16(b, 20)} : signed32(22);
  const std::uint32_t bits = le16(b, core ? 24 : 28);
  if (width <= 0 || height == 0 || width > kMaxSide || height > kMaxSide ||
      height < -std::int64_t{kMaxSide}) {
    return false;
  }
  const std::uint64_t rows = static_cast<std::uint64_t>(height < 0 ? -height : height);
  const std::uint64_t stride = (static_cast<std::uint64_t>(width) * bits + 31) / 32 * 4;
  if (offset + stride * rows > b.size()) return false;
  if (bits != 1 && bits != 4 && bits != 8) return true;

  const std::int64_t palette = core ? (static_cast<std::int64_t>(offset) - 14 - 24) / 3
                                    : (static_cast<std::int64_t>(offset) - 14 - header) / 4;
  if (palette < 1) return false;
  if (palette >= (std::int64_t{1} << bits)) return true;
  const unsigned mask = (1u << bits) - 1;
  for (std::uint64_t y = 0; y < rows; ++y) {
    const std::uint8_t* row = b.data() + offset + y * stride;
    for (std::int64_t x = 0; x < width; ++x) {
      const std::uint64_t bit = static_cast<std::uint64_t>(x) * bits;
      const unsigned index = (row[bit / 8] >> (8 - bits - bit % 8)) & mask;
      if (index >= palette) return false;
    }
  }
  return true;
}

}  // namespace

std::optional<Image> decode_bmp(std::span<const std::uint8_t> bytes) noexcept {
  try {
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
    const auto* data = bytes.data();
    const int size = static_cast<int>(bytes.size());
    int width = 0;
    int height = 0;
    int channels = 0;
    if (!stbi_info_from_memory(data, size, &width, &height, &channels)) return std::nullopt;
    const std::int64_t rows = height < 0 ? -std::int64_t{height} : height;
    if (width <= 0 || (channels != 3 && channels != 4) ||
        !within_limits(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(rows),
                       static_cast<std::uint64_t>(channels)) ||
        !complete_and_consistent(bytes)) {
      return std::nullopt;
    }
    auto image = allocate_image(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(rows),
                                PixelLayout{static_cast<std::uint8_t>(channels), 1});
    if (!image) return std::nullopt;

    adoption = Adoption{image->pixels.data(), image->pixels.size(), false};
    stbi_uc* decoded = stbi_load_from_memory(data, size, &width, &height, &channels, 0);
    const bool in_place = decoded != nullptr && decoded == image->pixels.data() &&
                          static_cast<std::uint32_t>(width) == image->width &&
                          channels == image->layout.channels;
    stbi_image_free(decoded);
    adoption = Adoption{};
    if (!in_place) return std::nullopt;
    return image;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace tarnwick::vault_runtime::image_preview
