#include "testing/allocation_watch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace tarnwick::testing {
namespace {

// Keeps the compiler from dropping an allocation whose block is never used.
void* volatile sink;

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

}  // namespace
}  // namespace tarnwick::testing
