// The boot heap's bump allocation, its failure mode and its reset.
#include "kernel/boot/boot-heap.h"

#include <gtest/gtest.h>

namespace zorva {
namespace {

class BootHeapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    boot_heap = {};
    boot_heap_setup();
  }
  void TearDown() override { boot_heap = {}; }
};

TEST_F(BootHeapTest, ZeroBytesGiveAnAlignedLiveAllocation) {
  void *a = heap_alloc(3);
  void *b = heap_alloc(0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 8, 0u);
  EXPECT_GT(b, a);
  EXPECT_EQ(boot_heap.live, 2);
}

TEST_F(BootHeapTest, AFailedRequestMakesLaterOnesFailUntilAllIsReleased) {
  EXPECT_EQ(heap_alloc(int(BOOT_HEAP_SIZE)), nullptr);  // would reach the end
  EXPECT_EQ(heap_alloc(8), nullptr);
  EXPECT_EQ(boot_heap.live, 0);

  void *first = nullptr;
  boot_heap = {};
  boot_heap_setup();
  first = heap_alloc(16);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(heap_alloc(int(BOOT_HEAP_SIZE)), nullptr);
  EXPECT_EQ(heap_alloc(8), nullptr);
  heap_free(first);  // the last live allocation: the whole heap is free again
  EXPECT_EQ(heap_alloc(int(BOOT_HEAP_SIZE) - 1), first);
}

TEST_F(BootHeapTest, MemoryComesBackOnlyWhenEveryAllocationIsReleased) {
  void *a = heap_alloc(100);
  void *b = heap_alloc(100);
  heap_free(a);
  void *c = heap_alloc(8);
  EXPECT_GT(c, b);  // b is still live: nothing was reclaimed
  heap_free(b);
  heap_free(c);
  EXPECT_EQ(heap_alloc(8), a);
}

TEST_F(BootHeapTest, NegativeSizesAndAnUnsetHeapGiveNothing) {
  EXPECT_EQ(heap_alloc(-1), nullptr);
  EXPECT_EQ(boot_heap.live, 0);
  boot_heap = {};
  EXPECT_EQ(heap_alloc(8), nullptr);
  EXPECT_EQ(boot_heap.live, 0);
}

}  // namespace
}  // namespace zorva
