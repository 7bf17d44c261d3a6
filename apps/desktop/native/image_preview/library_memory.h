// Memory for the image libraries that let an application allocate for them (libpng,
// stb_image). Their buffers hold pixels and compressed image data, so every block is wiped
// before it goes back to the heap; a block remembers its size for that. Safe to use from any
// thread; never throws.
#pragma once

#include <cstddef>

namespace tarnwick::vault_runtime::image_preview {

// nullptr when the heap has no room.
void* wiping_malloc(std::size_t size) noexcept;
// The block grown or shrunk to `size` (a new block; the old one is wiped and freed), or
// nullptr with the old block untouched. A null block is a plain allocation.
void* wiping_realloc(void* block, std::size_t size) noexcept;
// Wipes and frees a block of wiping_malloc or wiping_realloc; null is ignored.
void wiping_free(void* block) noexcept;

}  // namespace tarnwick::vault_runtime::image_preview
