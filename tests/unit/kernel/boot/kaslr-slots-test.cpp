// Slot areas: how candidate memory becomes 2 MiB slots around avoided ranges, 1 GiB pages
// kept free and the immovable list.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "kaslr-fixture.h"
#include "kernel/boot/kaslr-slots.h"
#include "kernel/boot/mem-avoid.h"

namespace zorva::test {
namespace {

constexpr uint64_t MiB = 1ull << 20;
constexpr uint64_t GiB = 1ull << 30;

std::vector<slot_area> areas(const kaslr_state &s) { return {s.slot_areas, s.slot_areas + s.slot_area_index}; }

MATCHER_P2(Area, addr, num, "") { return arg.addr == uint64_t(addr) && arg.num == uint64_t(num); }

class KaslrSlots : public KaslrTest {
 protected:
  kaslr_state s{};
  void SetUp() override {
    KaslrTest::SetUp();
    s.mem_limit = 1ull << 46;
  }
  void scan(uint64_t start, uint64_t size, uint64_t minimum, uint64_t image) {
    kaslr_scan_region(s, &bp, start, size, minimum, image);
  }
};

TEST_F(KaslrSlots, RegionBoundsAndAlignment) {
  struct Case {
    uint64_t start, size, minimum, image, limit;
    std::vector<slot_area> want;
  } cases[] = {
      {512 * MiB, 64 * MiB, 0, 64 * MiB, 0, {{512 * MiB, 1}}},       // exactly the image: one slot
      {512 * MiB, 64 * MiB - 1, 0, 64 * MiB, 0, {}},                  // a byte short: none
      {512 * MiB + 1, 64 * MiB, 0, 64 * MiB, 0, {}},                  // rounding up leaves too little
      {512 * MiB + 1, 66 * MiB, 0, 64 * MiB, 0, {{514 * MiB, 1}}},
      {0, 1 * GiB, 0, 64 * MiB, 0, {{0, 481}}},                       // (1 GiB - 64 MiB) / 2 MiB + 1
      {0, 1 * GiB, 512 * MiB, 64 * MiB, 0, {{512 * MiB, 225}}},       // starts at the minimum
      {0, 1 * GiB, 0, 64 * MiB, 128 * MiB, {{0, 33}}},                // ends at the memory limit
      {256 * MiB, 1 * GiB, 0, 64 * MiB, 128 * MiB, {}},               // wholly above the limit
      {~0ull - 4 * MiB, 2 * GiB, 0, 2 * MiB, 0, {}},                  // wraps past 2^64: no slot at 0
      {1ull << 47, 4 * GiB, 0, 2 * MiB, 0, {}},                       // above the 4-level limit
  };
  for (const auto &c : cases) {
    s = {};
    s.mem_limit = c.limit ? c.limit : 1ull << 46;
    scan(c.start, c.size, c.minimum, c.image);
    auto got = areas(s);
    ASSERT_EQ(got.size(), c.want.size()) << std::hex << c.start << "+" << c.size;
    uint64_t total = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_THAT(got[i], Area(c.want[i].addr, c.want[i].num)) << std::hex << c.start;
      EXPECT_EQ(got[i].addr % (2 * MiB), 0u);
      total += got[i].num;
    }
    EXPECT_EQ(s.slot_max, total);
  }
}

TEST_F(KaslrSlots, AvoidedRangesSplitRegions) {
  // [1 GiB, 2 GiB) with a 32 MiB image and one avoided range.
  struct Case {
    const char *what;
    mem_range avoid;
    std::vector<slot_area> want;
  } cases[] = {
      {"in the middle", {1 * GiB + 256 * MiB, 4 * MiB}, {{1 * GiB, 113}, {1 * GiB + 260 * MiB, 367}}},
      {"too close to the start for the image", {1 * GiB + 16 * MiB, 4 * MiB}, {{1 * GiB + 20 * MiB, 487}}},
      {"at the very start", {1 * GiB, 1}, {{1 * GiB + 2 * MiB, 496}}},
      {"below and into the region", {1 * GiB - 8 * MiB, 16 * MiB}, {{1 * GiB + 8 * MiB, 493}}},
      {"covering it all", {0, 4 * GiB}, {}},
      {"empty range never overlaps", {1 * GiB + 256 * MiB, 0}, {{1 * GiB, 497}}},
      {"outside", {3 * GiB, 4 * MiB}, {{1 * GiB, 497}}},
  };
  for (unsigned slot : {unsigned(MEM_AVOID_ZO_RANGE), unsigned(MEM_AVOID_INITRD), unsigned(MEM_AVOID_CMDLINE),
                        unsigned(MEM_AVOID_BOOTPARAMS), unsigned(MEM_AVOID_MEMMAP_BEGIN + 3)}) {
    for (const auto &c : cases) {
      s = {};
      s.mem_limit = 1ull << 46;
      s.mem_avoid[slot] = c.avoid;
      scan(1 * GiB, 1 * GiB, 0, 32 * MiB);
      auto got = areas(s);
      ASSERT_EQ(got.size(), c.want.size()) << c.what << " in avoided entry " << slot;
      for (size_t i = 0; i < got.size(); ++i)
        EXPECT_THAT(got[i], Area(c.want[i].addr, c.want[i].num)) << c.what << " in avoided entry " << slot;
    }
  }
}

TEST_F(KaslrSlots, LowestOverlappingRangeComesFirst) {
  s.mem_avoid[MEM_AVOID_INITRD] = {1 * GiB + 512 * MiB, 2 * MiB};
  s.mem_avoid[MEM_AVOID_CMDLINE] = {1 * GiB + 128 * MiB, 2 * MiB};
  scan(1 * GiB, 1 * GiB, 0, 32 * MiB);
  EXPECT_THAT(areas(s), ::testing::ElementsAre(Area(1 * GiB, 49), Area(1 * GiB + 130 * MiB, 176),
                                               Area(1 * GiB + 514 * MiB, 240)));
}

TEST_F(KaslrSlots, SetupDataNodesAreAvoided) {
  // A node inside usable memory splits it; the part below is kept only when the image fits.
  add_setup_data(1 * GiB + 256 * MiB, SETUP_PCI, 64);
  scan(1 * GiB, 1 * GiB, 0, 32 * MiB);
  EXPECT_THAT(areas(s), ::testing::ElementsAre(Area(1 * GiB, 113), Area(1 * GiB + 258 * MiB, 368)));

  s = {};
  s.mem_limit = 1ull << 46;
  scan(1 * GiB + 240 * MiB, 64 * MiB, 0, 32 * MiB);  // 16 MiB below the node: too little
  EXPECT_THAT(areas(s), ::testing::ElementsAre(Area(1 * GiB + 258 * MiB, 8)));
}

TEST_F(KaslrSlots, IndirectSetupDataAvoidsWhatItPointsTo) {
  struct Case {
    uint32_t inner_type;
    uint32_t node_len;
    bool target_avoided;
  } cases[] = {
      {SETUP_E820_EXT, sizeof(setup_indirect), true},
      {SETUP_INDIRECT, sizeof(setup_indirect), false},  // an indirect to an indirect names nothing
      {SETUP_E820_EXT, sizeof(setup_indirect) - 1, false},  // too short to hold the pointer
  };
  for (const auto &c : cases) {
    mem.windows.clear();
    bp.hdr.setup_data = 0;
    uint8_t *payload = add_setup_data(3 * GiB, SETUP_INDIRECT, c.node_len);
    setup_indirect ind{c.inner_type, 0, 8 * MiB, 1 * GiB + 256 * MiB};
    std::memcpy(payload, &ind, c.node_len < sizeof ind ? c.node_len : sizeof ind);
    s = {};
    s.mem_limit = 1ull << 46;
    scan(1 * GiB, 1 * GiB, 0, 32 * MiB);
    if (c.target_avoided)
      EXPECT_THAT(areas(s), ::testing::ElementsAre(Area(1 * GiB, 113), Area(1 * GiB + 264 * MiB, 365)));
    else
      EXPECT_THAT(areas(s), ::testing::ElementsAre(Area(1 * GiB, 497)));
  }
}

TEST_F(KaslrSlots, GigabytePagesKeptFree) {
  struct Case {
    mem_range region;
    uint64_t keep;
    std::vector<slot_area> want;
    uint64_t want_left;
  } cases[] = {
      // [512 MiB, 4 GiB + 512 MiB): head below 1 GiB, pages 1 and 2 kept, the rest after.
      {{512 * MiB, 4 * GiB}, 2, {{512 * MiB, 241}, {3 * GiB, 753}}, 0},
      // More to keep than the region holds: the tail starts at the last whole page's end.
      {{512 * MiB, 4 * GiB}, 9, {{512 * MiB, 241}, {4 * GiB, 241}}, 6},
      // No whole 1 GiB page inside: stored as it is.
      {{1 * GiB + 2 * MiB, 1 * GiB}, 1, {{1 * GiB + 2 * MiB, 497}}, 1},
      // Head and tail of exactly the image's size: one slot each.
      {{1 * GiB - 32 * MiB, 32 * MiB + 1 * GiB + 32 * MiB}, 1, {{1 * GiB - 32 * MiB, 1}, {2 * GiB, 1}}, 0},
      // Head too small for the image.
      {{1 * GiB - 16 * MiB, 2 * GiB}, 1, {{2 * GiB, 489}}, 0},
  };
  for (const auto &c : cases) {
    s = {};
    s.mem_limit = 1ull << 46;
    s.max_gb_huge_pages = c.keep;
    kaslr_add_slot_area(s, c.region, 32 * MiB);
    auto got = areas(s);
    ASSERT_EQ(got.size(), c.want.size()) << c.keep;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_THAT(got[i], Area(c.want[i].addr, c.want[i].num)) << c.keep;
    EXPECT_EQ(s.max_gb_huge_pages, c.want_left);
  }
}

TEST_F(KaslrSlots, ImmovableListClipsRegions) {
  mem_range immovable[] = {{0, 1 * GiB + 128 * MiB}, {3 * GiB, 256 * MiB}, {8 * GiB, 1 * GiB}};
  s.immovable = immovable;
  s.immovable_count = 3;
  EXPECT_FALSE(kaslr_process_region(s, &bp, {1 * GiB, 4 * GiB}, 0, 32 * MiB));
  EXPECT_THAT(areas(s), ::testing::ElementsAre(Area(1 * GiB, 49), Area(3 * GiB, 113)));
}

TEST_F(KaslrSlots, TableHoldsAHundredAreas) {
  // Every 64 MiB an avoided setup_data node: more areas than the table holds.
  for (uint64_t i = 1; i <= 120; ++i) add_setup_data(i * 64 * MiB, SETUP_PCI, 16);
  EXPECT_TRUE(kaslr_process_region(s, &bp, {0, 121 * 64 * MiB}, 0, 32 * MiB));
  EXPECT_EQ(s.slot_area_index, kMaxSlotAreas);
  uint64_t total = 0;
  for (const auto &a : areas(s)) total += a.num;
  EXPECT_EQ(s.slot_max, total);
  // A full table takes nothing more.
  kaslr_add_slot_area(s, {200 * GiB, 1 * GiB}, 32 * MiB);
  EXPECT_EQ(s.slot_area_index, kMaxSlotAreas);
  EXPECT_EQ(s.slot_max, total);
}

TEST_F(KaslrSlots, SlotAddressWalksAreasInOrder) {
  s.slot_areas[0] = {1 * GiB, 3};
  s.slot_areas[1] = {4 * GiB, 2};
  s.slot_area_index = 2;
  s.slot_max = 5;
  uint64_t want[] = {1 * GiB, 1 * GiB + 2 * MiB, 1 * GiB + 4 * MiB, 4 * GiB, 4 * GiB + 2 * MiB, 0};
  for (uint64_t slot = 0; slot < 6; ++slot) EXPECT_EQ(kaslr_slot_address(s, slot), want[slot]) << slot;
}

}  // namespace
}  // namespace zorva::test
