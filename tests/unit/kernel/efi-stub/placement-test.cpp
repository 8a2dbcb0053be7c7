// The physical slot choice against a brute-force model, the random allocation over a
// scripted memory map, and the virtual offset.
#include "kernel/efi-stub/placement.h"

#include <cstring>
#include <random>

#include <gtest/gtest.h>

#include "kernel/efi-stub/memory-map.h"
#include "tests/unit/kernel/efi-stub/steps-fixture.h"

namespace {

using namespace zorva;

// Tests how the stub chooses where the kernel goes. stub_count_slots says how many aligned
// positions a memory region offers, and stub_random_alloc sums them over the memory map, maps a
// 32-bit random value to one of them and asks the firmware for that address. stub_virtual_address
// picks the virtual offset separately. Counting is checked against a slow model and hand-made edge
// cases, allocation against a scripted map. The nosoftreserve global changes which regions count,
// so tests that set it affect later calls.
constexpr uint64_t MiB = 1 << 20;
constexpr uint64_t kHotPluggable = 0x100000;

// Field order is type, padding, physical start, virtual start, page count, attributes; the same
// order applies to the rows that spell out a descriptor.
EFI_MEMORY_DESCRIPTOR conventional(uint64_t start, uint64_t pages, uint64_t attr = EFI_MEMORY_WB) {
  return {EfiConventionalMemory, 0, start, 0, pages, attr};
}

// Every aligned address a with a >= max(start, min) and a + size - 1 <= min(end, max).
uint64_t brute_force_slots(const EFI_MEMORY_DESCRIPTOR &d, uint64_t size, uint64_t align, uint64_t min,
                           uint64_t max) {
  // With no pages at address 0, end would wrap to 2^64 - 1 and the loop below could not finish.
  if (d.NumberOfPages == 0) return 0;
  const uint64_t end = d.PhysicalStart + d.NumberOfPages * 4096 - 1;
  uint64_t n = 0;
  // Stepping from 0 makes each candidate aligned by construction. It is affordable because the
  // test keeps its regions below about 2.5 MiB, some 640 steps at 4 KiB alignment.
  for (uint64_t a = 0; a <= end; a += align)
    if (a >= d.PhysicalStart && a >= min && a + size - 1 <= end && a + size - 1 <= max) n++;
  return n;
}

TEST(SlotCountTest, MatchesABruteForceModel) {
  // A fixed seed repeats the same rounds on each run, so a failure can be reproduced.
  std::mt19937_64 rng(12345);
  for (int round = 0; round < 4000; round++) {
    const unsigned shift = 12 + unsigned(rng() % 5);  // 4 KiB .. 64 KiB alignment
    const uint64_t align = uint64_t{1} << shift;
    const uint64_t start = (rng() % 512) * 4096;
    const uint64_t pages = rng() % 128;
    const uint64_t size = (1 + rng() % 40) * 4096;
    // Steps of 1 KiB give minimums that are not page aligned, which exercises rounding up.
    const uint64_t min = (rng() % 3 == 0) ? 0 : (rng() % 600) * 1024;
    // The limit can be any byte value and may fall below the region's start, where the count must
    // be 0.
    const uint64_t max = (rng() % 3 == 0) ? UINT64_MAX : (rng() % (4 * MiB));
    const EFI_MEMORY_DESCRIPTOR d = conventional(start, pages);
    ASSERT_EQ(stub_count_slots(d, size, shift, min, max), brute_force_slots(d, size, align, min, max))
        << "start " << start << " pages " << pages << " size " << size << " align " << align << " min " << min
        << " max " << max;
  }
}

// 2048 pages are 8 MiB, so a region that qualifies holds four slots of 2 MiB. The overflow row has
// 2^53 pages, or 2^65 bytes, which does not fit in 64 bits and must count as nothing. A region
// whose last byte is 2^64 - 1 does not wrap and still counts in full.
TEST(SlotCountTest, OnlyPlainConventionalMemoryCountsAndNothingWraps) {
  const uint64_t size = 2 * MiB, shift = 21;
  struct Case {
    const char *what;
    EFI_MEMORY_DESCRIPTOR d;
    bool nosoftreserve;
    uint64_t expected;
  } cases[] = {
      {"conventional 8 MiB at 16 MiB", conventional(16 * MiB, 2048), false, 4},
      {"loader data", {EfiLoaderData, 0, 16 * MiB, 0, 2048, 0}, false, 0},
      {"hot-pluggable", conventional(16 * MiB, 2048, kHotPluggable), false, 0},
      {"soft-reserved", conventional(16 * MiB, 2048, EFI_MEMORY_SP), false, 0},
      {"soft-reserved with nosoftreserve", conventional(16 * MiB, 2048, EFI_MEMORY_SP), true, 4},
      {"no pages at 0", conventional(0, 0), false, 0},
      {"range wrapping past 2^64", conventional(UINT64_MAX - 0xfff - 16 * MiB, 0x10000000), false, 0},
      {"range ending at 2^64 - 1", conventional(UINT64_MAX - 8 * MiB + 1, 2048), false, 4},
      {"pages x 4096 overflowing", conventional(16 * MiB, uint64_t{1} << 53), false, 0},
  };
  for (const Case &c : cases) {
    nosoftreserve = c.nosoftreserve;
    EXPECT_EQ(stub_count_slots(c.d, size, shift, 16 * MiB, UINT64_MAX), c.expected) << c.what;
  }
  // No fixture restores this global here, so it is cleared by hand.
  nosoftreserve = false;
  // A 32-bit limit keeps every slot below 4 GiB.
  EXPECT_EQ(stub_count_slots(conventional(4096 * MiB - 8 * MiB, 4096), size, shift, 16 * MiB, 0xffffffff), 4u);
}

TEST(VirtualAddressTest, SpansTheWindowIn2MiBSteps) {
  const uint64_t total = 0x3630000;
  EXPECT_EQ(stub_virtual_address(0, total), 0x1000000u);
  const uint64_t top = stub_virtual_address(0xffffffff, total);
  EXPECT_EQ(top % (2 * MiB), 0u);
  EXPECT_LE(top, 0x1000000 + (0x3f000000 - total));
  // The window leaves room up to 0x3c9d0000 for this size. Together with the alignment check, the
  // two bounds admit 0x3c600000 and 0x3c800000, the two highest steps.
  EXPECT_GT(top + 2 * MiB, 0x1000000 + (0x3f000000 - total) - 2 * MiB);
  // A kernel as large as the window only has the default address.
  EXPECT_EQ(stub_virtual_address(0xffffffff, 0x3f000000), 0x1000000u);
}

// A firmware with a scripted memory map that grants any AllocateAddress request.
struct MapFirmware : fake::FakeFirmware {
  std::vector<EFI_MEMORY_DESCRIPTOR> map;
  std::vector<EFI_PHYSICAL_ADDRESS> granted;
  EFI_STATUS GetMemoryMap(UINTN *size, EFI_MEMORY_DESCRIPTOR *buffer, UINTN *key, UINTN *desc_size,
                          UINT32 *version) override {
    const UINTN needed = map.size() * sizeof(EFI_MEMORY_DESCRIPTOR);
    *desc_size = sizeof(EFI_MEMORY_DESCRIPTOR);
    *version = 1;
    // The usual two-call exchange: a buffer that is too small gets the needed size back, and the
    // caller tries again with more room.
    if (*size < needed) {
      *size = needed;
      return EFI_BUFFER_TOO_SMALL;
    }
    std::memcpy(buffer, map.data(), needed);
    *size = needed;
    *key = 7;
    return EFI_SUCCESS;
  }
  EFI_STATUS AllocatePages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE t, UINTN pages, EFI_PHYSICAL_ADDRESS *a) override {
    // Other requests still go to the fake's own allocator.
    if (type != AllocateAddress) return FakeFirmware::AllocatePages(type, t, pages, a);
    // The grant is recorded but not reserved or checked against the map, so several rows can
    // receive the same address.
    granted.push_back(*a);
    return EFI_SUCCESS;
  }
};

using RandomAllocTest = efi_stub_test::StepsTest<MapFirmware>;

// The last region spans 128 MiB + 4 KiB to 144 MiB + 4 KiB, so 4 MiB fits at 130, 132, 134, 136,
// 138 and 140 MiB. With the single slot at 64 MiB that makes seven. Scaling 0x55555556 by 7 / 2^32
// gives 2.33, hence slot 2, which is 132 MiB.
TEST_F(RandomAllocTest, PicksTheSlotTheRandomValueNames) {
  fw.map = {
      conventional(0, 4096),                                 // below 16 MiB: 0 slots above the minimum
      {EfiLoaderData, 0, 16 * MiB, 0, 4096, 0},             // not free
      conventional(64 * MiB, 1024),                          // 4 MiB: 1 slot of 4 MiB
      conventional(128 * MiB + 4096, 4096),                  // 16 MiB, unaligned start: 6 slots
  };
  struct Case {
    uint32_t random;
    EFI_PHYSICAL_ADDRESS expected;
  } cases[] = {
      {0, 64 * MiB},                    // slot 0 (what nokaslr takes: the lowest)
      {0x55555556, 132 * MiB},          // slot 2 of 7
      {0xffffffff, 140 * MiB},          // the last slot
  };
  for (const Case &c : cases) {
    fw.granted.clear();
    uint64_t address = 0;
    ASSERT_EQ(stub_random_alloc(4 * MiB, 2 * MiB, &address, c.random, EfiLoaderCode, 16 * MiB, UINT64_MAX),
              EFI_SUCCESS);
    EXPECT_EQ(address, c.expected) << std::hex << c.random;
    // The chosen address is requested once, with no second attempt elsewhere.
    ASSERT_EQ(fw.granted.size(), 1u);
  }
  EXPECT_EQ(fw.live_pool_count(), 0u) << "the map copy is freed";
}

// Mirrored memory displaces ordinary memory only when it offers at least one slot for the
// requested size. The first call finds none there and falls back; the second fits exactly.
TEST_F(RandomAllocTest, MirroredMemoryWinsEvenWhenItIsTooSmall) {
  fw.map = {
      conventional(64 * MiB, 8192),                                        // 32 MiB ordinary
      conventional(256 * MiB, 256, EFI_MEMORY_WB | EFI_MEMORY_MORE_RELIABLE),  // 1 MiB mirrored
  };
  uint64_t address = 0;
  // The mirrored region has no 4 MiB slot: only ordinary memory, which is used.
  EXPECT_EQ(stub_random_alloc(4 * MiB, 2 * MiB, &address, 0, EfiLoaderCode, 16 * MiB, UINT64_MAX), EFI_SUCCESS);
  EXPECT_EQ(address, 64 * MiB);

  // With a 1 MiB request the mirrored slot exists and is the only candidate.
  EXPECT_EQ(stub_random_alloc(MiB, MiB, &address, 0xffffffff, EfiLoaderCode, 16 * MiB, UINT64_MAX), EFI_SUCCESS);
  EXPECT_EQ(address, 256 * MiB);
}

TEST_F(RandomAllocTest, NoSlotIsOutOfResources) {
  // 256 pages are 1 MiB, so this region is ruled out both as soft-reserved and as too small.
  fw.map = {conventional(16 * MiB, 256, EFI_MEMORY_SP)};
  uint64_t address = 0;
  EXPECT_EQ(stub_random_alloc(2 * MiB, 2 * MiB, &address, 0, EfiLoaderCode, 16 * MiB, UINT64_MAX),
            EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(fw.granted.empty());
  nosoftreserve = true;
  // 512 pages are exactly 2 MiB, which gives one slot, starting right at the minimum address.
  fw.map = {conventional(16 * MiB, 512, EFI_MEMORY_SP)};
  EXPECT_EQ(stub_random_alloc(2 * MiB, 2 * MiB, &address, 0, EfiLoaderCode, 16 * MiB, UINT64_MAX), EFI_SUCCESS);
  EXPECT_EQ(address, 16 * MiB);
}

}  // namespace
