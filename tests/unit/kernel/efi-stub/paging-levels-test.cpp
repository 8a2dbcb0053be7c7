// The EFI path's paging-depth switch: the trampoline page made ready while boot services
// exist, and the root the switch builds after they are gone, against the fake firmware
// (pages, memory attributes) and the fake paging processor.
#include "kernel/efi-stub/paging-levels.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/boot/cpu-seam.h"
#include "kernel/boot/la57-trampoline.h"
#include "kernel/boot/paging-state.h"
#include "kernel/efi-stub/options.h"
#include "tests/fakes/fake-memory-attribute.h"
#include "tests/fakes/zorva/fake-paging-cpu.h"
#include "tests/unit/kernel/efi-stub/steps-fixture.h"

namespace {

using namespace zorva;
using zorva::test::FakePagingCpu;

// Drives efi_setup_5level_paging and stub_switch_paging_levels against a fake firmware and a fake
// processor. Setup runs first and leaves two pages at stub_trampoline_page: code in the first,
// room for a root table in the second. The switch then reads CR3, CR4 and the no5lvl option,
// builds or picks the new root and calls the trampoline, which the fake processor records.
// Physical addresses double as host pointers, so the tests read and write the tables directly.
struct PagingFirmware : fake::FakeFirmware {
  EFI_STATUS AllocatePages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN pages,
                           EFI_PHYSICAL_ADDRESS *memory) override {
    if (refuse_pages) return EFI_OUT_OF_RESOURCES;
    return FakeFirmware::AllocatePages(type, memory_type, pages, memory);
  }
  bool refuse_pages = false;
};

// Puts the fake processor behind cpu_hooks for the length of one test and restores the real hooks
// afterwards. Pages the tests or the stub allocate are released in TearDown.
class PagingLevelsTest : public efi_stub_test::StepsTest<PagingFirmware> {
 protected:
  void SetUp() override {
    StepsTest::SetUp();
    // Saved before install() replaces them, otherwise TearDown would have nothing to restore.
    saved_hooks_ = cpu_hooks;
    cpu.install();
    reset();
  }
  void TearDown() override {
    // The trampoline page is never given back (it outlives boot services); nor are the
    // tests' own tables.
    for (const fake::PageAllocation &a : fw.live_pages()) fw.FreePages(a.addr, a.n_pages);
    reset();
    cpu_hooks = saved_hooks_;
    // cpu is a member of this fixture, so the static pointer would dangle once the test object is
    // gone.
    FakePagingCpu::current = nullptr;
    StepsTest::TearDown();
  }
  // Runs before and after each test because these globals outlive the fixture.
  static void reset() {
    stub_trampoline_page = 0;
    phys_addr_mask = kPhysAddrMaskInitial;
    mem_encrypt_mask = 0;
  }

  // A page of the fake's arena (below 2 GiB) holding a page table.
  uint64_t low_page() {
    uint64_t page = 0;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has to
    // return one. A failure therefore yields page 0.
    EXPECT_EQ(fw.AllocatePages(AllocateAnyPages, EfiLoaderData, 1, &page), EFI_SUCCESS);
    return page;
  }
  static uint64_t *table(uint64_t phys) { return reinterpret_cast<uint64_t *>(static_cast<uintptr_t>(phys)); }

  FakePagingCpu cpu;
  fake::FakeMemoryAttribute mem;

 private:
  CpuHooks saved_hooks_{};
};

// Each row withholds one of the two conditions and grants the other. Setup must report success
// without allocating, leaving stub_trampoline_page at 0, which the switch takes as "no
// trampoline".
TEST_F(PagingLevelsTest, TrampolinePageIsMadeOnlyFor64BitFirmwareWithLa57) {
  struct Case {
    const char *what;
    bool native, la57;
  } cases[] = {{"no LA57", true, false}, {"32-bit firmware", false, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    stub_native_firmware = c.native;
    cpu.la57 = c.la57;
    EXPECT_EQ(efi_setup_5level_paging(), EFI_SUCCESS);
    EXPECT_EQ(stub_trampoline_page, 0u);
    EXPECT_TRUE(fw.allocate_pages_log.empty());
  }
}

TEST_F(PagingLevelsTest, TrampolinePageHoldsTheRelocatedCodeAndIsMadeExecutable) {
  mem.install(fw);
  stub_memattr_protocol = mem.protocol();
  ASSERT_EQ(efi_setup_5level_paging(), EFI_SUCCESS);
  const uint64_t page = stub_trampoline_page;
  ASSERT_NE(page, 0u);
  EXPECT_EQ(page & 0xfff, 0u);
  // Both pages, 0x2000 bytes in all, must end below 4 GiB: paging has to be off while the depth
  // changes, and the code doing that runs with 32-bit addresses. The relocation likewise takes the
  // page as a uint32_t.
  EXPECT_LE(page + 0x1fff, 0xffffffffu);
  ASSERT_EQ(fw.live_pages().size(), 1u);
  EXPECT_EQ(fw.live_pages()[0].n_pages, 2u);

  // Rebuilds the expected code page independently: the raw trampoline bytes, relocated to the page
  // the stub got, then padded with 0x90 up to 0x1000 bytes.
  std::vector<uint8_t> expected(la57_toggle_trampoline, la57_toggle_trampoline + kLa57TrampolineCodeSize);
  la57_trampoline_relocate(expected.data(), uint32_t(page));
  expected.resize(0x1000, 0x90);
  const auto *code = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(page));
  EXPECT_TRUE(std::memcmp(code, expected.data(), expected.size()) == 0);

  using Call = fake::FakeMemoryAttribute::Call;
  // The vectors compare in order: the page becomes read-only before execute protection is lifted,
  // so it is not writable and executable at once.
  const std::vector<Call> calls = {{Call::Set, page, 0x1000, EFI_MEMORY_RO}, {Call::Clear, page, 0x1000, EFI_MEMORY_XP}};
  EXPECT_EQ(mem.calls, calls) << "only the code page becomes read-only and executable";
  // The second page keeps execute protection and stays writable, since the switch later writes a
  // root table into it.
  EXPECT_EQ(mem.page_attributes(page + 0x1000), EFI_MEMORY_XP);
}

// Covers the two steps that can fail. Refused pages leave no trampoline behind; refused attributes
// come back as the status of the setup.
TEST_F(PagingLevelsTest, TrampolinePageFailures) {
  fw.refuse_pages = true;
  EXPECT_EQ(efi_setup_5level_paging(), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(stub_trampoline_page, 0u);

  fw.refuse_pages = false;
  mem.install(fw);
  stub_memattr_protocol = mem.protocol();
  mem.refuse = [](const fake::FakeMemoryAttribute::Call &) { return EFI_ACCESS_DENIED; };
  EXPECT_EQ(efi_setup_5level_paging(), EFI_ACCESS_DENIED);
}

// A switch needs a ready trampoline and five_now equal to no5lvl: four levels without the option
// go up, five levels with it go down. The other two combinations already have the wanted depth.
TEST_F(PagingLevelsTest, SwitchHappensOnlyWhenTheDepthDiffersAndATrampolineIsReady) {
  struct Case {
    const char *what;
    bool five_now, no5lvl, ready, switches;
  } cases[] = {
      {"4-level firmware", false, false, true, true},
      {"4-level firmware, no5lvl", false, true, true, false},
      {"5-level firmware", true, false, true, false},
      {"5-level firmware, no5lvl", true, true, true, true},
      {"no trampoline (no LA57 or 32-bit firmware)", false, false, false, false},
  };
  const uint64_t top = low_page();
  const uint64_t p4d = low_page();
  // Going down to four levels takes the new root from entry 0 of the current one, so that entry
  // must point at a table.
  table(top)[0] = p4d | 0x63;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh fake has no recorded calls, so the count below belongs to this row alone. It must be
    // installed again after the assignment.
    cpu = FakePagingCpu{};
    cpu.install();
    cpu.cr3 = top;
    cpu.cr4 = 0x20 | (c.five_now ? kCr4La57 : 0);
    stub_options.no5lvl = c.no5lvl;
    // Cleared for each row, so that the last one really finds no trampoline after the earlier rows
    // made theirs.
    stub_trampoline_page = 0;
    if (c.ready) ASSERT_EQ(efi_setup_5level_paging(), EFI_SUCCESS);
    stub_switch_paging_levels();
    ASSERT_EQ(cpu.calls.size(), c.switches ? 1u : 0u);
    if (c.switches) {
      EXPECT_EQ(cpu.calls[0].code, stub_trampoline_page);
      // The GDT must be in place before the trampoline runs, because the code changes mode through
      // its segments.
      EXPECT_EQ(cpu.calls[0].gdt_loads_before, 1u);
      EXPECT_EQ(bool(cpu.cr4 & kCr4La57), !c.no5lvl);
    }
  }
}

TEST_F(PagingLevelsTest, To5LevelTheNewRootLeadsToTheFirmwaresTable) {
  ASSERT_EQ(efi_setup_5level_paging(), EFI_SUCCESS);
  const uint64_t pml4 = low_page();
  cpu.cr3 = pml4 | 0x18;  // cache-control bits are not part of the address
  stub_switch_paging_levels();

  ASSERT_EQ(cpu.calls.size(), 1u);
  // The new root is built in the page after the code.
  const uint64_t root = stub_trampoline_page + 0x1000;
  EXPECT_EQ(cpu.calls[0].table, root);
  // The 0x18 bits set in CR3 must not leak into the entry; if they did, the low byte would be 0x7f
  // instead of 0x67. Entry 0 of a five-level root spans the first 2^48 bytes, so what the firmware
  // mapped there still translates the same way.
  EXPECT_EQ(table(root)[0], pml4 | 0x67);
  for (unsigned i = 1; i < 512; i++) ASSERT_EQ(table(root)[i], 0u) << "entry " << i;

  // The switch's own GDT: null, 32-bit code at 0x08, 64-bit code at 0x10.
  ASSERT_EQ(cpu.gdt_loads.size(), 1u);
  // A GDT limit is the size minus one: three descriptors of 8 bytes give 24 - 1 = 0x17.
  EXPECT_EQ(cpu.gdt_loads[0].limit, 0x17);
  EXPECT_EQ(cpu.gdt_loads[0].descriptors, (std::vector<uint64_t>{0, 0x00cf9b000000ffff, 0x00af9b000000ffff}));
}

// The root is loaded by 32-bit code, so it has to lie below 4 GiB. Each row checks which table is
// used and that its content is the firmware's fourth-level table.
TEST_F(PagingLevelsTest, To4LevelTheFourthLevelTableIsTheRootCopiedBelow4GiBWhenItLiesAbove) {
  struct Case {
    const char *what;
    bool above_4g;
    uint64_t enc;  // encryption bit of an SEV guest in CR3 and the entry
  } cases[] = {
      {"below 4 GiB: used in place", false, 0},
      {"above 4 GiB: copied", true, 0},
      {"SEV guest, below 4 GiB: the encryption bit is no address bit", false, 1ull << 51},
      {"SEV guest, above 4 GiB", true, 1ull << 51},
  };
  alignas(4096) static uint64_t high_p4d[512];
  // The "above" rows depend on where the host loads static data, so the test stops here if that
  // does not hold.
  ASSERT_GT(reinterpret_cast<uintptr_t>(high_p4d), 0xffffffffu) << "the host's data lies below 4 GiB";
  const uint64_t pml5 = low_page();
  const uint64_t low_p4d = low_page();
  // Both tables get the same entries, so one comparison serves the in-place and the copied case.
  // Entry i holds i GiB plus flag bits: entry 2 is 0x800000e3.
  for (unsigned i = 0; i < 512; i++) table(low_p4d)[i] = high_p4d[i] = 0x40000000ull * i | 0xe3;
  ASSERT_EQ(efi_setup_5level_paging(), EFI_SUCCESS);
  const uint64_t copy = stub_trampoline_page + 0x1000;

  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    cpu = FakePagingCpu{};
    cpu.install();
    // With bit 51 left in, a table below 4 GiB would look as if it lay above and be copied
    // needlessly, so the stub has to strip this mask before it compares or follows the address.
    mem_encrypt_mask = c.enc;
    const uint64_t p4d = c.above_4g ? reinterpret_cast<uintptr_t>(high_p4d) : low_p4d;
    table(pml5)[0] = p4d | c.enc | 0x63;
    cpu.cr3 = pml5 | c.enc;
    cpu.cr4 = 0x20 | kCr4La57;
    // The trampoline page is shared by the rows, so the pattern wipes out an earlier copy that
    // could make a later row pass.
    std::memset(table(copy), 0xa5, 0x1000);
    stub_options.no5lvl = true;

    stub_switch_paging_levels();

    ASSERT_EQ(cpu.calls.size(), 1u);
    EXPECT_EQ(cpu.calls[0].table, c.above_4g ? copy : low_p4d);
    EXPECT_TRUE(std::memcmp(table(cpu.calls[0].table), high_p4d, 0x1000) == 0);
  }
}

}  // namespace
