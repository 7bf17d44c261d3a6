/*
 * Keeps each block's size in a header just before the pointer the caller holds, so that
 * wiping_free can wipe the whole block from that pointer alone. The header is read unchecked, so
 * only pointers from wiping_malloc or wiping_realloc may be passed back.
 */
#include "image_preview/library_memory.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/secret.h"

namespace tarnwick::vault_runtime::image_preview {
namespace {

// The size sits in front of the block, in a header that keeps the block aligned as malloc's.
constexpr std::size_t kHeader = alignof(std::max_align_t);

std::size_t size_of(const void* block) {
  std::size_t size = 0;
  std::memcpy(&size, static_cast<const unsigned char*>(block) - kHeader, sizeof size);
  return size;
}

}  // namespace

void* wiping_malloc(std::size_t size) noexcept {
  // Without this the sum below could wrap around and a huge request would get a tiny block.
  if (size > SIZE_MAX - kHeader) return nullptr;
  auto* base = static_cast<unsigned char*>(std::malloc(kHeader + size));
  if (base == nullptr) return nullptr;
  std::memcpy(base, &size, sizeof size);
  return base + kHeader;
}

void* wiping_realloc(void* block, std::size_t size) noexcept {
  if (block == nullptr) return wiping_malloc(size);
  void* grown = wiping_malloc(size);
  if (grown == nullptr) return nullptr;
  // Going from 100 bytes to 40 or from 40 to 100 copies 40; the rest of a grown block is left
  // unset.
  std::memcpy(grown, block, std::min(size, size_of(block)));
  wiping_free(block);
  return grown;
}

void wiping_free(void* block) noexcept {
  if (block == nullptr) return;
  auto* base = static_cast<unsigned char*>(block) - kHeader;
  // The size is read before the wipe starts, which erases the header as well.
  secure_wipe(base, kHeader + size_of(block));
  std::free(base);
}

}  // namespace tarnwick::vault_runtime::image_preview
