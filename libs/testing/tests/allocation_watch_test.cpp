#include "testing/allocation_watch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

namespace tarnwick::testing {
namespace {

// Keeps the compiler from dropping an allocation whose block is never used.
void* volatile sink;

// Keeps the compiler from dropping what was written to a block before it is freed.
void written(void* block) { asm volatile("" : : "r"(block) : "memory"); }

TEST(AllocationWatch, SeesTheLargestBlockOfEveryAllocatorAndThread) {
  {
    void* before = std::malloc(8 << 20);
    sink = before;
    std::free(before);
  }
  AllocationWatch watch;
  EXPECT_EQ(watch.largest(), 0u);  // the block before the watch does not count

  void* small = std::malloc(100);
  sink = small;
  std::free(small);
  EXPECT_GE(watch.largest(), 100u);
  EXPECT_LT(watch.largest(), 4096u);

  void* zeroed = std::calloc(1000, 3000);
  sink = zeroed;
  std::free(zeroed);
  EXPECT_EQ(watch.largest(), 3'000'000u);

  std::thread([] { sink = std::make_unique<std::vector<char>>(5'000'000).get(); }).join();
  EXPECT_EQ(watch.largest(), 5'000'000u);

  void* grown = std::realloc(nullptr, 6'000'000);
  sink = grown;
  std::free(grown);
  EXPECT_EQ(watch.largest(), 6'000'000u);
}

TEST(AllocationWatch, PeakIsTheMostHeldAtOnceSinceTheWatchBegan) {
  void* before = std::malloc(4 << 20);  // held before the watch: not part of its peak
  sink = before;
  AllocationWatch watch;
  void* a = std::malloc(3 << 20);
  sink = a;
  void* b = std::malloc(2 << 20);
  sink = b;
  std::free(a);
  std::free(b);
  void* c = std::calloc(1, 4 << 20);
  sink = c;
  std::free(c);
  std::free(before);
  EXPECT_GE(watch.peak(), std::size_t{5} << 20) << "a and b together";
  EXPECT_LT(watch.peak(), (std::size_t{5} << 20) + (1 << 20));
}

// The needle in a block that is freed as it is, by any allocator, is seen; wiped first, not.
TEST(FreedContentWatch, SeesBlocksFreedWithTheNeedleStillInThem) {
  constexpr std::string_view kNeedle = "needle: hunter2 in a buffer";
  const auto needle = std::span(reinterpret_cast<const std::uint8_t*>(kNeedle.data()), kNeedle.size());
  const auto filled = [&](std::size_t size) {
    auto* block = static_cast<char*>(std::malloc(size));
    std::memset(block, 'x', size);
    std::memcpy(block + size / 2, kNeedle.data(), kNeedle.size());
    sink = block;
    written(block);
    return block;
  };
  {
    FreedContentWatch watch(needle);
    char* wiped = filled(1000);
    std::memset(wiped, 0, 1000);
    written(wiped);
    std::free(wiped);
    char* kept = filled(1000);  // still held when the watch ends
    EXPECT_FALSE(watch.seen());
    std::free(kept);
    EXPECT_TRUE(watch.seen());
  }
  {
    FreedContentWatch watch(needle);
    std::thread([&] { std::free(filled(5 << 20)); }).join();
    EXPECT_TRUE(watch.seen());
  }
  {
    FreedContentWatch watch(needle);
    auto text = std::make_unique<std::string>(4000, 'y');
    text->replace(100, kNeedle.size(), kNeedle);
    written(text->data());
    text.reset();
    EXPECT_TRUE(watch.seen()) << "operator delete";
  }
  {
    FreedContentWatch watch(needle);
    // Grown until it moves: the block it leaves behind still holds the needle.
    char* block = filled(64);
    for (std::size_t size = 128; size <= (1 << 20) && !watch.seen(); size *= 2) {
      block = static_cast<char*>(std::realloc(block, size));
      sink = block;
    }
    EXPECT_TRUE(watch.seen()) << "realloc";
    std::memset(block, 0, 64);
    written(block);
    std::free(block);
  }
}

}  // namespace
}  // namespace tarnwick::testing
