#include "testing/allocation_watch.h"

#include <atomic>
#include <cstdlib>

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
#endif

namespace tarnwick::testing {
namespace {

std::atomic<bool> watching{false};
std::atomic<std::size_t> largest_block{0};

void note(std::size_t size) noexcept {
  if (!watching.load(std::memory_order_relaxed)) return;
  std::size_t seen = largest_block.load(std::memory_order_relaxed);
  while (size > seen && !largest_block.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
  }
}

#ifdef TARNWICK_SANITIZER_ALLOCATOR
void on_malloc(const volatile void*, std::size_t size) { note(size); }
void on_free(const volatile void*) {}
const bool hooked = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
#endif

}  // namespace

AllocationWatch::AllocationWatch() {
#ifdef TARNWICK_SANITIZER_ALLOCATOR
  if (!hooked) std::abort();
#endif
  largest_block.store(0);
  watching.store(true);
}

AllocationWatch::~AllocationWatch() { watching.store(false); }

std::size_t AllocationWatch::largest() const noexcept { return largest_block.load(); }

}  // namespace tarnwick::testing

#ifndef TARNWICK_SANITIZER_ALLOCATOR
// The C library's own allocator under its exported names; free, memalign and the rest
// stay the C library's, which these blocks belong to.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);

void* malloc(std::size_t size) {
  tarnwick::testing::note(size);
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
  std::size_t total = 0;
  tarnwick::testing::note(__builtin_mul_overflow(count, size, &total) ? SIZE_MAX : total);
  return __libc_calloc(count, size);
}
void* realloc(void* block, std::size_t size) {
  tarnwick::testing::note(size);
  return __libc_realloc(block, size);
}
}
#endif
