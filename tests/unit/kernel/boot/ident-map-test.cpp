// Identity maps of the boot-protocol path, built in host memory: the head's tables reused
// or replaced, mapping that allocates only what is missing, 5-level tables, the pool
// running out, single-page changes splitting a 2 MiB page once, and the page-fault
// handler's mapping and halting cases.
#include "kernel/boot/ident-map.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/unit/kernel/boot/ident-map-fixture.h"

namespace zorva::test {
namespace {

constexpr uint64_t kLeafFlags = 0x1e3;

TEST_F(IdentMapTest, TheHeadsTablesStayInUseAndThePoolIsTheRestOfTheArea) {
  build_head_tables();
  const std::vector<uint8_t> head_low(area, area + 0x1000 * 6);
  ident_maps_init(&bp);
  EXPECT_EQ(ident_map.top, area_table(0));
  EXPECT_EQ(ident_map.pool.base, area + 0x6000);
  EXPECT_EQ(ident_map.pool.size, 26u * 4096);
  EXPECT_EQ(cr3, area_phys());
  EXPECT_EQ(boot_params_ptr, &bp);
  // The image and the command line (address 0) lie in the first 4 GiB and are mapped
  // already; the boot parameters in host memory needed a third-level and a 2 MiB-level
  // table.
  EXPECT_EQ(pages_used(), 2u);
  EXPECT_EQ(leaf_of(ident_map.top, reinterpret_cast<uintptr_t>(&bp)) & ~uint64_t{0x1fffff},
            reinterpret_cast<uintptr_t>(&bp) & ~uint64_t{0x1fffff});
  // Entry 0 of the top level and the head's 2 MiB entries are untouched.
  EXPECT_EQ(std::memcmp(area + 0x1000, head_low.data() + 0x1000, 0x5000), 0);
}

TEST_F(IdentMapTest, ALoadersTablesAreReplacedByATopLevelTableFromThePool) {
  alignas(4096) static uint64_t loader_top[512];
  cr3 = reinterpret_cast<uintptr_t>(loader_top) | 0x18;  // cache-control bits are ignored
  // The new tables are loaded once they map the running image, before anything outside
  // it is read (the loader's tables need not map the boot parameters' nodes).
  static uint64_t image_mapped_at_load, bp_mapped_at_load, bp_addr;
  bp_addr = reinterpret_cast<uintptr_t>(&bp);
  cpu_hooks.write_cr3 = [](uint64_t v) {
    current->cr3 = v;
    image_mapped_at_load = current->leaf_of(ident_map.top, kImageStart);
    bp_mapped_at_load = current->leaf_of(ident_map.top, bp_addr);
  };
  ident_maps_init(&bp);
  EXPECT_EQ(image_mapped_at_load, (kImageStart & ~(k2M - 1)) | kLeafFlags);
  EXPECT_EQ(bp_mapped_at_load, 0u);
  EXPECT_EQ(ident_map.pool.base, area);
  EXPECT_EQ(ident_map.pool.size, 32u * 4096);
  EXPECT_EQ(ident_map.top, area_table(0));
  EXPECT_EQ(cr3, area_phys());
  for (uint64_t a = kImageStart & ~(k2M - 1); a < kImageStart + kImageSize; a += k2M)
    EXPECT_EQ(leaf_of(ident_map.top, a), a | kLeafFlags) << std::hex << a;
  EXPECT_EQ(leaf_of(ident_map.top, 0), kLeafFlags);  // the (absent) command line at 0
  EXPECT_EQ(leaf_of(ident_map.top, kImageStart + kImageSize + k2M), 0u);
}

TEST_F(IdentMapTest, EverySetupDataNodeIsMappedWithItsPayload) {
  build_head_tables();
  // Two nodes in host memory; the second one's payload crosses into the next 2 MiB.
  static std::vector<uint8_t> block(3 * k2M);
  const uint64_t base = (reinterpret_cast<uintptr_t>(block.data()) + k2M - 1) & ~(k2M - 1);
  const uint64_t first = base + 0x100, second = base + k2M - 0x20;
  auto node = [](uint64_t at, uint64_t next, uint32_t len) {
    std::memcpy(reinterpret_cast<void *>(at), &next, 8);
    std::memcpy(reinterpret_cast<void *>(at + 12), &len, 4);
  };
  node(first, second, 8);
  node(second, 0, 0x40);
  bp.hdr.setup_data = first;
  ident_maps_init(&bp);
  EXPECT_NE(leaf_of(ident_map.top, first), 0u);
  EXPECT_NE(leaf_of(ident_map.top, second + 16 + 0x3f), 0u);
  EXPECT_EQ(leaf_of(ident_map.top, base + 2 * k2M), 0u);
}

TEST_F(IdentMapTest, MappingWhatIsMappedAlreadyAllocatesAndChangesNothing) {
  build_head_tables();
  uint64_t *top = fresh_pool();
  ASSERT_EQ(kernel_ident_mapping_init(ident_map.info, top, 0x40000000, 0x40000000 + 6 * k2M), 0);
  const uint64_t used = ident_map.pool.used;
  const std::vector<uint8_t> before(area, area + PGTABLE_AREA_SIZE);
  EXPECT_EQ(kernel_ident_mapping_init(ident_map.info, top, 0x40000000 + k2M + 5, 0x40000000 + 4 * k2M), 0);
  EXPECT_EQ(ident_map.pool.used, used);
  EXPECT_EQ(std::memcmp(before.data(), area, PGTABLE_AREA_SIZE), 0);
  // A present 2 MiB entry keeps whatever it held, even other flags.
  top = area_table(0);
  ident_map.top = top;
  EXPECT_EQ(kernel_ident_mapping_init(ident_map.info, top, 0, 0x100000000), 0);
  EXPECT_EQ(leaf_of(top, 0x12345678), 0x12200000u | 0x183);
}

TEST_F(IdentMapTest, AFaultAbove4GiBMapsExactlyItsOwn2MiB) {
  build_head_tables();
  ident_maps_init(&bp);
  const uint64_t used = pages_used();
  cr2 = 0x140123456;
  pt_regs regs{};
  boot_page_fault_handler(&regs, 0x2);  // a write to a page that is not present
  EXPECT_EQ(pages_used(), used + 1);    // one 2 MiB-level table under the head's third level
  EXPECT_EQ(leaf_of(ident_map.top, 0x140000000), 0x140000000 | kLeafFlags);
  EXPECT_EQ(leaf_of(ident_map.top, 0x140000000 - k2M), 0u);
  EXPECT_EQ(leaf_of(ident_map.top, 0x140000000 + k2M), 0u);
  // A second fault there (another processor's view of the same range) allocates nothing.
  boot_page_fault_handler(&regs, 0);
  EXPECT_EQ(pages_used(), used + 1);
}

TEST_F(IdentMapTest, FiveLevelTablesCarryTheIgnoredBitOnTheUpperLevels) {
  paging_la57 = 1;
  paging_top_shift = 48;
  paging_p4d_entries = 512;
  uint64_t *top = fresh_pool();
  const uint64_t addr = (uint64_t{1} << 48) + (uint64_t{3} << 39) + 0x40000000;  // top entry 1
  ASSERT_EQ(kernel_ident_mapping_init(ident_map.info, top, addr, addr + k2M), 0);
  EXPECT_EQ(pages_used(), 4u);  // top, fourth, third and 2 MiB level
  EXPECT_EQ(top[0], 0u);
  EXPECT_EQ(top[1] & 0xfff, 0x063u);
  EXPECT_EQ(top[1] >> 58 & 1, 1u);
  const auto *p4d = reinterpret_cast<const uint64_t *>(top[1] & 0x000ffffffffff000);
  EXPECT_EQ(p4d[3] >> 58 & 1, 1u);
  EXPECT_EQ(leaf_of(top, addr), addr | kLeafFlags);
}

// An address the paging depth cannot translate (a loader's stray setup_data pointer) maps
// nothing: its index bits must not wrap onto low memory's entries.
TEST_F(IdentMapTest, RangesBeyondThePagingDepthMapNothing) {
  struct Case {
    bool la57;
    uint64_t start;
  } cases[] = {{false, uint64_t{1} << 48}, {false, (uint64_t{1} << 52) + 0x800000}, {true, uint64_t{1} << 57}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.start);
    paging_la57 = c.la57;
    paging_top_shift = c.la57 ? 48 : 39;
    paging_p4d_entries = c.la57 ? 512 : 1;
    uint64_t *top = fresh_pool();
    EXPECT_EQ(kernel_ident_mapping_init(ident_map.info, top, c.start, c.start + 2 * k2M), 0);
    EXPECT_EQ(pages_used(), 1u);  // the top-level table alone
    ASSERT_EQ(kernel_ident_mapping_init(ident_map.info, top, 0x800000, 0x800000 + k2M), 0);
    EXPECT_EQ(leaf_of(top, 0x800000), 0x800000 | kLeafFlags);
  }
}

TEST_F(IdentMapTest, AnExhaustedPoolGivesMinus12AndHaltsTheRangeHelper) {
  uint64_t *top = fresh_pool();
  // Each 2 MiB in another 1 GiB needs one more table page.
  int r = 0;
  unsigned mapped = 0;
  for (; mapped < 40 && r == 0; ++mapped) {
    const uint64_t a = uint64_t{mapped} << 30;
    r = kernel_ident_mapping_init(ident_map.info, top, a, a + k2M);
  }
  EXPECT_EQ(r, -12);
  EXPECT_EQ(ident_map.pool.used, ident_map.pool.size);
  EXPECT_EQ(pgt_pool_alloc_page(&ident_map.pool), nullptr);
  try {
    ident_map_add_range(uint64_t{50} << 30, (uint64_t{50} << 30) + 1);
    ADD_FAILURE() << "ident_map_add_range returned";
  } catch (const Halted &) {
    EXPECT_NE(console().find("Error: kernel_ident_mapping_init() failed\n"), std::string::npos) << console();
  }
}

TEST_F(IdentMapTest, ChangingOnePageSplitsIts2MiBOnceAndReusesTheSplit) {
  build_head_tables();
  ident_maps_init(&bp);
  // Two neighbouring pages of host memory inside one 2 MiB.
  static std::vector<uint8_t> block(2 * k2M);
  const uint64_t base = (reinterpret_cast<uintptr_t>(block.data()) + k2M - 1) & ~(k2M - 1);
  ident_map_add_range(base, base + k2M);
  const uint64_t used = pages_used();
  const unsigned reloads = cr3_writes;

  ASSERT_EQ(page_flags_set_clear(base + 0x5000, 0, PTE_WRITE), 0);
  EXPECT_EQ(pages_used(), used + 1);
  EXPECT_GT(cr3_writes, reloads);
  EXPECT_EQ(leaf_of(ident_map.top, base + 0x5000), (base + 0x5000) | 0x161);
  EXPECT_EQ(leaf_of(ident_map.top, base + 0x6000), (base + 0x6000) | 0x163);
  EXPECT_EQ(leaf_of(ident_map.top, base + k2M - 0x1000), (base + k2M - 0x1000) | 0x163);

  ASSERT_EQ(page_set_not_present(base + 0x6000), 0);
  EXPECT_EQ(pages_used(), used + 1);
  EXPECT_EQ(leaf_of(ident_map.top, base + 0x6000), (base + 0x6000) | 0x162);
  EXPECT_EQ(lines_flushed, 0u);  // no encryption bit involved

  // With an encryption bit, the page leaves the caches line by line first.
  mem_encrypt_mask = uint64_t{1} << 47;
  ASSERT_EQ(page_set_encrypted(base + 0x7000), 0);
  EXPECT_EQ(lines_flushed, 4096u / 64);
  EXPECT_EQ(leaf_of(ident_map.top, base + 0x7000), (base + 0x7000) | 0x163 | mem_encrypt_mask);
}

TEST_F(IdentMapTest, FaultsThatMappingCannotCureHaltWithTheirReport) {
  build_head_tables();
  ident_maps_init(&bp);
  struct Case {
    uint64_t error_code;
    const char *what;
  } cases[] = {
      {0x1, "protection violation"},
      {0x3, "write to a present read-only page"},
      {0x4, "user mode"},
      {0x8, "reserved bit set"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    clear_console();
    cr2 = 0x180234567;
    pt_regs regs{};
    regs.ip = kImageStart + 0x10c5123;
    const uint64_t used = pages_used();
    try {
      boot_page_fault_handler(&regs, c.error_code);
      ADD_FAILURE() << "the handler returned";
    } catch (const Halted &) {
      const std::string text = console();
      char code[17];
      snprintf(code, sizeof code, "%016llx", static_cast<unsigned long long>(c.error_code));
      const std::string want = std::string("Unexpected page-fault:\nError Code: ") + code +
                               "\nCR2: 0x0000000180200000\nRIP relative to _head: 0x00000000010c5123\n";
      EXPECT_EQ(text.substr(0, want.size()), want);
      EXPECT_NE(text.find("Stopping."), std::string::npos);
    }
    EXPECT_EQ(pages_used(), used);
    EXPECT_EQ(leaf_of(ident_map.top, 0x180200000), 0u);
  }
}

}  // namespace
}  // namespace zorva::test
