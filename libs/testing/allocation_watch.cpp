#include "testing/allocation_watch.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TARNWICK_SANITIZER_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TARNWICK_SANITIZER_ALLOCATOR 1
#endif

#ifdef TARNWICK_SANITIZER_ALLOCATOR
// From the sanitizer runtimes' allocator interface (GCC ships no header for it).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*on_malloc)(const volatile void*, std::size_t),
                                                         void (*on_free)(const volatile void*));
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void* block);
#endif

namespace tarnwick::testing {
namespace {

std::atomic<bool> watching{false};
std::atomic<std::size_t> largest_block{0};

// Bytes held by every block since the program started (the counting never stops, so a block
// freed during a watch is subtracted as it was added); the peak is kept while watching.
std::atomic<std::int64_t> held{0};
std::atomic<std::int64_t> held_at_start{0};
std::atomic<std::int64_t> held_peak{0};

std::atomic<bool> scanning{false};
unsigned char needle_bytes[FreedContentWatch::kMaxNeedle];
std::size_t needle_size = 0;
std::atomic<bool> needle_seen{false};

void raise_to(std::atomic<std::int64_t>& value, std::int64_t candidate) noexcept {
  std::int64_t seen = value.load(std::memory_order_relaxed);
  while (candidate > seen && !value.compare_exchange_weak(seen, candidate, std::memory_order_relaxed)) {
  }
}

void note_request(std::size_t size) noexcept {
  if (!watching.load(std::memory_order_relaxed)) return;
  std::size_t seen = largest_block.load(std::memory_order_relaxed);
  while (size > seen && !largest_block.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
  }
}

void note_held(std::size_t size) noexcept {
  const std::int64_t now = held.fetch_add(static_cast<std::int64_t>(size), std::memory_order_relaxed) +
                           static_cast<std::int64_t>(size);
  if (watching.load(std::memory_order_relaxed)) raise_to(held_peak, now);
}

// memmem allocates nothing, so it cannot come back into the hooks.
bool contains_needle(const volatile void* block, std::size_t size) noexcept {
  if (needle_size == 0 || size < needle_size) return false;
  return memmem(const_cast<const void*>(block), size, needle_bytes, needle_size) != nullptr;
}

void note_freed(const volatile void* block, std::size_t size) noexcept {
  held.fetch_sub(static_cast<std::int64_t>(size), std::memory_order_relaxed);
  if (scanning.load(std::memory_order_acquire) && !needle_seen.load(std::memory_order_relaxed) &&
      contains_needle(block, size)) {
    needle_seen.store(true);
  }
}

#ifdef TARNWICK_SANITIZER_ALLOCATOR
void on_malloc(const volatile void*, std::size_t size) {
  note_request(size);
  note_held(size);
}
// Called before the block is released, while its bytes are still there.
void on_free(const volatile void* block) {
  if (block != nullptr) note_freed(block, __sanitizer_get_allocated_size(block));
}
const bool hooked = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
#endif

}  // namespace

AllocationWatch::AllocationWatch() {
#ifdef TARNWICK_SANITIZER_ALLOCATOR
  if (!hooked) std::abort();
#endif
  largest_block.store(0);
  const std::int64_t now = held.load();
  held_at_start.store(now);
  held_peak.store(now);
  watching.store(true);
}

AllocationWatch::~AllocationWatch() { watching.store(false); }

std::size_t AllocationWatch::largest() const noexcept { return largest_block.load(); }

std::size_t AllocationWatch::peak() const noexcept {
  return static_cast<std::size_t>(std::max<std::int64_t>(held_peak.load() - held_at_start.load(), 0));
}

FreedContentWatch::FreedContentWatch(std::span<const std::uint8_t> needle) {
#ifdef TARNWICK_SANITIZER_ALLOCATOR
  if (!hooked) std::abort();
#endif
  if (needle.empty() || needle.size() > kMaxNeedle) std::abort();
  std::memcpy(needle_bytes, needle.data(), needle.size());
  needle_size = needle.size();
  needle_seen.store(false);
  scanning.store(true, std::memory_order_release);
}

FreedContentWatch::~FreedContentWatch() { scanning.store(false); }

bool FreedContentWatch::seen() const noexcept { return needle_seen.load(); }

}  // namespace tarnwick::testing

#ifndef TARNWICK_SANITIZER_ALLOCATOR
// The C library's own allocator under its exported names. Every function that hands out or
// takes back a block is here, so the bytes held stay balanced; sizes are the usable sizes the
// C library reports for a block, the same when it is made and when it goes.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* block);

namespace {

void* made(void* block) {
  if (block != nullptr) tarnwick::testing::note_held(malloc_usable_size(block));
  return block;
}

}  // namespace

void* malloc(std::size_t size) {
  tarnwick::testing::note_request(size);
  return made(__libc_malloc(size));
}
void* calloc(std::size_t count, std::size_t size) {
  std::size_t total = 0;
  tarnwick::testing::note_request(__builtin_mul_overflow(count, size, &total) ? SIZE_MAX : total);
  return made(__libc_calloc(count, size));
}
void* realloc(void* block, std::size_t size) {
  tarnwick::testing::note_request(size);
  if (block == nullptr) return made(__libc_realloc(block, size));
  // The old block is let go only when the block moves (or shrinks to nothing); its bytes are
  // looked at before, while they are still there.
  const std::size_t old_size = malloc_usable_size(block);
  const bool scanning = tarnwick::testing::scanning.load(std::memory_order_acquire);
  const bool held_needle = scanning && tarnwick::testing::contains_needle(block, old_size);
  void* moved = __libc_realloc(block, size);
  if (moved == nullptr && size != 0) return nullptr;  // the old block stays
  tarnwick::testing::held.fetch_sub(static_cast<std::int64_t>(old_size), std::memory_order_relaxed);
  if (held_needle && moved != block) tarnwick::testing::needle_seen.store(true);
  return made(moved);
}
void* memalign(std::size_t alignment, std::size_t size) {
  tarnwick::testing::note_request(size);
  return made(__libc_memalign(alignment, size));
}
void* aligned_alloc(std::size_t alignment, std::size_t size) { return memalign(alignment, size); }
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return 22;  // EINVAL
  void* block = memalign(alignment, size);
  if (block == nullptr) return 12;  // ENOMEM
  *out = block;
  return 0;
}
void free(void* block) {
  if (block == nullptr) return;
  tarnwick::testing::note_freed(block, malloc_usable_size(block));
  __libc_free(block);
}
}
#endif
