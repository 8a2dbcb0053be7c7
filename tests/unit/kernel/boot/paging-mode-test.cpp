// The boot-protocol path's paging-mode switch against the fake paging processor and a
// fake physical memory: low memory with the BIOS data area, the page tables in force and
// the image's spare page.
#include "kernel/boot/paging-mode.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>
#include <sys/mman.h>

#include "kernel/boot/boot-params-ptr.h"
#include "kernel/boot/cpu-seam.h"
#include "kernel/boot/la57-trampoline.h"
#include "kernel/boot/paging-state.h"
#include "kernel/boot/phys-mem.h"
#include "kernel/include/efi-info.h"
#include "tests/fakes/zorva/fake-paging-cpu.h"

namespace {

using namespace zorva;
using zorva::test::FakePagingCpu;
using zorva::test::table_entry;

constexpr uint64_t kLowMemorySize = 0xa0000;
constexpr uint64_t kTablesBase = 0x1000000;  // the page tables in force
constexpr uint64_t kSpareBase = 0x5000000;   // the image's spare page

// Physical memory: low memory (a pattern, with the BIOS data area), the page tables in
// force and the image's spare page. Any other address fails the test.
struct FakePhysMemory {
  struct Region {
    uint64_t base;
    std::vector<uint8_t> bytes;
  };
  std::vector<Region> regions;
  unsigned bda_reads = 0;
  std::vector<uint8_t> junk = std::vector<uint8_t>(0x4000);

  static inline FakePhysMemory *current = nullptr;

  FakePhysMemory() {
    regions.push_back({0, std::vector<uint8_t>(kLowMemorySize)});
    for (size_t i = 0; i < kLowMemorySize; i++) regions[0].bytes[i] = uint8_t(i * 7 + 3);
    regions.push_back({kTablesBase, std::vector<uint8_t>(0x10000, 0)});
    regions.push_back({kSpareBase, std::vector<uint8_t>(0x1000, 0xee)});
  }

  uint8_t *at(uint64_t phys) {
    if (phys >= 0x400 && phys < 0x500) ++bda_reads;
    for (Region &r : regions)
      if (phys >= r.base && phys - r.base < r.bytes.size()) return r.bytes.data() + (phys - r.base);
    ADD_FAILURE() << "access to unmapped physical memory at 0x" << std::hex << phys;
    return junk.data();
  }
  uint64_t phys_of(const volatile void *p) {
    auto *b = static_cast<const uint8_t *>(const_cast<const void *>(p));
    for (Region &r : regions)
      if (b >= r.bytes.data() && b < r.bytes.data() + r.bytes.size()) return r.base + uint64_t(b - r.bytes.data());
    ADD_FAILURE() << "physical address asked of memory outside the fake";
    return 0;
  }
  void write64(uint64_t phys, uint64_t v) { std::memcpy(at(phys), &v, 8); }
  void write16(uint64_t phys, uint16_t v) { std::memcpy(at(phys), &v, 2); }
  std::vector<uint8_t> bytes(uint64_t phys, size_t n) {
    const uint8_t *p = at(phys);
    return {p, p + n};
  }
  const std::vector<uint8_t> &low() const { return regions[0].bytes; }
  uint8_t *spare() { return at(kSpareBase); }

  void install() {
    current = this;
    cpu_hooks.phys_to_ptr = [](uint64_t phys) -> volatile uint8_t * { return current->at(phys); };
    ptr_to_phys_hook = [](const volatile void *p) { return current->phys_of(p); };
  }
};

void reset_paging_state() {
  paging_la57 = 0;
  paging_top_shift = 39;
  paging_p4d_entries = 1;
  paging_trampoline_addr = 0;
  phys_addr_mask = kPhysAddrMaskInitial;
  mem_encrypt_mask = 0;
  boot_params_ptr = nullptr;
}

class PagingModeTest : public ::testing::Test {
 protected:
  FakePhysMemory mem;
  FakePagingCpu cpu;
  boot_params bp{};
  // The command line lies below 4 GiB: sanitising drops ext_cmd_line_ptr.
  char *cmdline = nullptr;

  void SetUp() override {
    void *p = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    ASSERT_NE(p, MAP_FAILED);
    cmdline = static_cast<char *>(p);
    reset_paging_state();
    fresh_machine();
    set_cmdline("console=ttyS0");
    add_e820(0, 0x9fc00, E820_TYPE_RAM);
    add_e820(0x9fc00, 0x400, E820_TYPE_RESERVED);
  }
  // A BIOS machine with 639 KiB of base memory and its EBDA right above it (the e820
  // table of SetUp says so too).
  void fresh_machine() {
    cpu_hooks = {};
    mem = FakePhysMemory{};
    mem.install();
    cpu = FakePagingCpu{};
    cpu.install();
    mem.write16(0x413, 639);
    mem.write16(0x40e, 0x9fc0);
  }
  void TearDown() override {
    cpu_hooks = {};
    ptr_to_phys_hook = nullptr;
    reset_paging_state();
    FakePhysMemory::current = nullptr;
    FakePagingCpu::current = nullptr;
    munmap(cmdline, 4096);
  }

  void set_cmdline(const char *text) {
    if (!text) {
      bp.hdr.cmd_line_ptr = 0;
      bp.ext_cmd_line_ptr = 0;
      return;
    }
    std::strncpy(cmdline, text, 4095);
    const uint64_t a = reinterpret_cast<uintptr_t>(cmdline);
    bp.hdr.cmd_line_ptr = uint32_t(a);
    bp.ext_cmd_line_ptr = uint32_t(a >> 32);
  }
  void add_e820(uint64_t addr, uint64_t size, uint32_t type) {
    bp.e820_table[bp.e820_entries++] = {addr, size, type};
  }
  // A 4-level tree in force: its top table at kTablesBase with a few entries.
  void use_4level_tables() {
    for (unsigned i = 0; i < 4; i++) mem.write64(kTablesBase + 8 * i, (kTablesBase + 0x1000 * (i + 1)) | 0x63);
    cpu.cr3 = kTablesBase | 0x18;  // cache-control bits of CR3 are not an address
    cpu.cr4 = 0x20;                // PAE
  }
  // A 5-level tree in force: the fifth level at kTablesBase + 0x8000, entry 0 leading to
  // a fourth-level table at kTablesBase + 0x9000 (with encryption bit enc in both).
  void use_5level_tables(uint64_t enc = 0) {
    mem.write64(kTablesBase + 0x8000, (kTablesBase + 0x9000) | enc | 0x63);
    mem.write64(kTablesBase + 0x8008, 0x1234000 | 0x63);  // not the one that counts
    for (unsigned i = 0; i < 512; i++) mem.write64(kTablesBase + 0x9000 + 8 * i, 0x1111000ull * (i + 1) | enc | 0x63);
    cpu.cr3 = (kTablesBase + 0x8000) | enc;
    cpu.cr4 = 0x20 | kCr4La57;
  }
};

TEST_F(PagingModeTest, AreaPlacement) {
  struct E820 {
    uint64_t addr, size;
    uint32_t type;
  };
  struct Case {
    const char *what;
    uint32_t signature;
    uint16_t base_kib, ebda_segment;
    std::vector<E820> e820;
    int entries;  // e820_entries as the loader wrote it; -1: the table's length
    uint64_t area;
    bool bda_read;
  } cases[] = {
      {"EFI (64-bit): no BIOS data, at most 0x9f000", EFI64_LOADER_SIGNATURE, 0x40, 0x3000, {}, -1, 0x9d000, false},
      {"EFI (32-bit)", EFI32_LOADER_SIGNATURE, 0x40, 0x3000, {{0, 0xa0000, 1}}, -1, 0x9d000, false},
      {"BIOS: EBDA below the base memory", 0, 639, 0x9e80, {}, -1, 0x9c000, true},
      {"BIOS: base memory of 0x3000 KiB is out of range", 0, 0x3000, 0, {}, -1, 0x9d000, true},
      {"BIOS: base memory below 128 KiB is out of range", 0, 96, 0, {}, -1, 0x9d000, true},
      {"BIOS: an EBDA at or below 128 KiB is ignored", 0, 512, 0x2000, {}, -1, 0x7e000, true},
      {"BIOS: an EBDA above the base memory is ignored", 0, 512, 0x9fc0, {}, -1, 0x7e000, true},
      {"highest RAM below the limit", 0, 639, 0x9fc0, {{0, 0x9fc00, 1}, {0x100000, 0x7f00000, 1}}, -1, 0x9d000, true},
      {"RAM ending 2 KiB past a 4 KiB boundary", 0, 639, 0x9fc0, {{0, 0x80800, 1}, {0x80800, 0x1f800, 2}}, -1,
       0x7e000, true},
      {"reserved and too small entries are passed over", 0, 639, 0x9fc0,
       {{0, 0x50000, 1}, {0x50000, 0x10000, 2}, {0x60000, 0x1800, 1}}, -1, 0x4e000, true},
      {"a RAM entry reaching past the limit ends at it", 0, 639, 0x9fc0, {{0x10000, ~0ull - 0x10000, 1}}, -1,
       0x9d000, true},
      {"an end below 8 KiB stops the walk", 0, 639, 0x9fc0, {{0x10000, 0x40000, 1}, {0, 0x1000, 1}}, -1, 0x9d000,
       true},
      {"an e820_entries beyond the table reads only the table", 0, 639, 0x9fc0, {{0, 0x60000, 1}}, 255, 0x5e000,
       true},
      {"no entries at all", 0, 639, 0x9fc0, {}, 0, 0x9d000, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    bp = {};
    bp.efi_info.efi_loader_signature = c.signature;
    mem.write16(0x413, c.base_kib);
    mem.write16(0x40e, c.ebda_segment);
    for (const E820 &e : c.e820) add_e820(e.addr, e.size, e.type);
    if (c.entries == 255) bp.e820_table[127] = {0, 0x60000, E820_TYPE_RAM};
    if (c.entries >= 0) bp.e820_entries = uint8_t(c.entries);
    mem.bda_reads = 0;
    EXPECT_EQ(paging_trampoline_area(&bp), c.area) << std::hex << paging_trampoline_area(&bp);
    EXPECT_EQ(mem.bda_reads != 0, c.bda_read);
  }
}

TEST_F(PagingModeTest, SwitchTo5LevelBorrowsLowMemoryAndGivesItBack) {
    use_4level_tables();
  const std::vector<uint8_t> low_before = mem.low();
  bp.sentinel = 0x80;  // a loader that copied the image's first sector
  bp.acpi_rsdp_addr = 0xe0000;

  paging_mode_configure(&bp, mem.spare());

  EXPECT_EQ(boot_params_ptr, &bp);
  EXPECT_EQ(bp.sentinel, 0);
  EXPECT_EQ(bp.acpi_rsdp_addr, 0u) << "the page is sanitised";
  EXPECT_EQ(bp.e820_entries, 2) << "and keeps its e820 table";
  EXPECT_EQ(paging_la57, 1u);
  EXPECT_EQ(paging_top_shift, 48u);
  EXPECT_EQ(paging_p4d_entries, 512u);

  // The area: the top 8 KiB of RAM below the EBDA.
  constexpr uint64_t area = 0x9d000;
  EXPECT_EQ(paging_trampoline_addr, area);
  ASSERT_EQ(cpu.calls.size(), 1u);
  const FakePagingCpu::TrampolineCall &call = cpu.calls[0];
  EXPECT_EQ(call.code, area + 0x1000);
  EXPECT_EQ(call.table, area);
  std::vector<uint8_t> code(la57_toggle_trampoline, la57_toggle_trampoline + kLa57TrampolineBlockSize);
  la57_trampoline_relocate(code.data(), uint32_t(area + 0x1000));
  EXPECT_EQ(call.code_bytes, code);
  // Entry 0 leads to the old top-level table; the rest of the borrowed page is zero.
  EXPECT_EQ(table_entry(call.table_bytes, 0), kTablesBase | 0x67);
  for (unsigned i = 1; i < 512; i++) EXPECT_EQ(table_entry(call.table_bytes, i), 0u) << "entry " << i;

  // The table moved into the spare page, which CR3 now names.
  EXPECT_EQ(cpu.cr3_writes, std::vector<uint64_t>{kSpareBase});
  EXPECT_EQ(mem.bytes(kSpareBase, 0x1000), call.table_bytes);
  EXPECT_TRUE(cpu.cr4 & kCr4La57);
  EXPECT_TRUE(mem.low() == low_before) << "the borrowed 8 KiB are restored byte for byte";
}

TEST_F(PagingModeTest, SwitchTo4LevelCopiesTheTableUnderEntry0) {
  struct Case {
    const char *what;
    uint64_t enc;  // the encryption bit of an SEV guest, 0 without
  } cases[] = {{"plain", 0}, {"SEV guest with the encryption bit at 47", 1ull << 47}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fresh_machine();
        use_5level_tables(c.enc);
    mem_encrypt_mask = c.enc;
    set_cmdline("quiet no5lvl");
    const std::vector<uint8_t> low_before = mem.low();
    const std::vector<uint8_t> p4d = mem.bytes(kTablesBase + 0x9000, 0x1000);

    paging_mode_configure(&bp, mem.spare());

    EXPECT_EQ(paging_la57, 0u);
    EXPECT_EQ(paging_top_shift, 39u);
    EXPECT_EQ(paging_p4d_entries, 1u);
    ASSERT_EQ(cpu.calls.size(), 1u);
    EXPECT_EQ(cpu.calls[0].table, 0x9d000u);
    EXPECT_EQ(cpu.calls[0].table_bytes, p4d) << "the trampoline loads a copy of the fourth-level table";
    EXPECT_EQ(mem.bytes(kSpareBase, 0x1000), p4d);
    EXPECT_EQ(cpu.cr3, kSpareBase);
    EXPECT_FALSE(cpu.cr4 & kCr4La57);
    EXPECT_TRUE(mem.low() == low_before);
  }
}

TEST_F(PagingModeTest, NoSwitch) {
  struct Case {
    const char *what;
    const char *cmdline;  // null: none
    bool cpu_la57;
    bool five_level_now;
    uint32_t la57;  // paging_la57 afterwards
  } cases[] = {
      {"no5lvl with LA57, 4-level now", "console=ttyS0 no5lvl", true, false, 0},
      {"no command line at all", nullptr, true, false, 0},
      {"no LA57", "console=ttyS0", false, false, 0},
      {"LA57 and already 5-level", "console=ttyS0", true, true, 1},
      {"no5lvl not a word of its own", "no5lvlx", true, true, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fresh_machine();
    cpu.la57 = c.cpu_la57;
    if (c.five_level_now)
      use_5level_tables();
    else
      use_4level_tables();
    set_cmdline(c.cmdline);
    const std::vector<uint8_t> low_before = mem.low();
    reset_paging_state();

    paging_mode_configure(&bp, mem.spare());

    EXPECT_EQ(paging_la57, c.la57);
    EXPECT_EQ(paging_top_shift, c.la57 ? 48u : 39u);
    EXPECT_EQ(paging_p4d_entries, c.la57 ? 512u : 1u);
    EXPECT_EQ(boot_params_ptr, &bp);
    EXPECT_TRUE(cpu.calls.empty());
    EXPECT_TRUE(cpu.cr3_writes.empty());
    EXPECT_EQ(paging_trampoline_addr, 0u);
    EXPECT_TRUE(mem.low() == low_before);
  }
}

TEST_F(PagingModeTest, LeafSevenMissingMeansNoLa57) {
  cpu.max_leaf = 6;  // leaf 7 answers with LA57, but the processor does not claim it
  use_4level_tables();
  paging_mode_configure(&bp, mem.spare());
  EXPECT_EQ(paging_la57, 0u);
  EXPECT_TRUE(cpu.calls.empty());
}

}  // namespace
