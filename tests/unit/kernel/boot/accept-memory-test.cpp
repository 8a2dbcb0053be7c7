// Acceptance of unaccepted memory: the platform dispatch, the walk over the table's
// bitmap, and finding the firmware's table through boot_params.
#include <gtest/gtest.h>

#include <vector>

#include "kernel/boot/accept-memory.h"
#include "kernel/boot/bitmap.h"
#include "kernel/boot/efi-config.h"
#include "kernel/include/setup-data.h"
#include "sev-fixture.h"
#include "tdx-fixture.h"

namespace zorva::test {
namespace {

// The tables use 2 MiB units and start at 4 GiB, so unit n covers G4 + n * M2 up to G4 + (n + 1) *
// M2.
constexpr uint64_t M2 = uint64_t{1} << 21, G4 = uint64_t{1} << 32;
using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;

// A table in host memory: the header and whole bitmap words.
struct Table {
  // Storage in 64-bit words keeps both the header and the bitmap aligned for word access.
  std::vector<uint64_t> words;

  // The three extra words are the 24-byte header, and the bitmap is rounded up to whole words.
  // With bytes = 16 the table has 3 + 2 words and covers 128 units.
  Table(uint64_t base, uint32_t unit, uint64_t bytes, uint32_t version = 1)
      : words(3 + (bytes + 7) / 8, 0) {
    auto *t = table();
    t->version = version;
    t->unit_size = unit;
    t->phys_base = base;
    t->size = bytes;
  }
  efi_unaccepted_memory *table() { return reinterpret_cast<efi_unaccepted_memory *>(words.data()); }
  uint64_t *bitmap() { return words.data() + 3; }
  void mark(uint64_t first, uint64_t count) { __bitmap_set(bitmap(), first, count); }
  // The shift binds tighter than the mask. Unit 67, for example, is bit 3 of word 1. The unit has
  // to lie within the bitmap, since the index is not checked.
  bool marked(uint64_t unit) { return bitmap()[unit / 64] >> (unit % 64) & 1; }
};

class AcceptMemoryTest : public TdxTest {
 protected:
  void SetUp() override {
    TdxTest::SetUp();
    announce();
  }
};

TEST_F(AcceptMemoryTest, AcceptsMarkedUnitsInRunsAndClearsThem) {
  struct Case {
    const char *what;
    std::vector<std::pair<uint64_t, uint64_t>> marked;  // (first unit, count)
    uint64_t start, size;
    Ranges accepted;
    // The expected ranges follow from clipping and outward rounding. Starting three units below
    // the base with a size of five leaves units 0 and 1. Starting 4096 bytes into unit 1 with a
    // size of one unit touches units 1 and 2, so both are accepted whole. In the last row start +
    // size is the highest 64-bit value, which must not wrap when rounded up, and the run crosses
    // the word boundary at unit 64.
    std::vector<uint64_t> still_marked;
  } cases[] = {
      {"ends below the base", {{0, 4}}, G4 - 3 * M2, M2, {}, {0, 1, 2, 3}},
      {"ends at the base", {{0, 4}}, G4 - M2, M2, {}, {0, 1, 2, 3}},
      {"starts below the base", {{0, 4}}, G4 - 3 * M2, 5 * M2, {{G4, G4 + 2 * M2}}, {2, 3}},
      {"one byte of a unit", {{5, 1}}, G4 + 5 * M2 + 77, 1, {{G4 + 5 * M2, G4 + 6 * M2}}, {}},
      {"units 3, 4, 5 and 9: two runs", {{3, 3}, {9, 1}, {12, 1}}, G4, 11 * M2,
       {{G4 + 3 * M2, G4 + 6 * M2}, {G4 + 9 * M2, G4 + 10 * M2}}, {12}},
      {"beyond the coverage", {{126, 2}}, G4 + 126 * M2, 100 * M2, {{G4 + 126 * M2, G4 + 128 * M2}}, {}},
      {"wholly beyond the coverage", {{127, 1}}, G4 + 200 * M2, M2, {}, {127}},
      {"unit edges round outwards", {{0, 4}}, G4 + M2 + 4096, M2, {{G4 + M2, G4 + 3 * M2}}, {0, 3}},
      {"a run up to the end of the bitmap", {{60, 68}}, G4, ~uint64_t{0} - G4,
       {{G4 + 60 * M2, G4 + 128 * M2}}, {}},
  };
  for (const Case &c : cases) {
    Table t(G4, M2, 16);
    for (auto [first, count] : c.marked) t.mark(first, count);
    // The global points into a table that lives for one iteration only, so it is set anew before
    // the call.
    unaccepted_table = t.table();
    module.accepted.clear();
    accept_memory(c.start, c.size);
    EXPECT_EQ(module.accepted_ranges(), c.accepted) << c.what;
    for (uint64_t u : c.still_marked) EXPECT_TRUE(t.marked(u)) << c.what << ": unit " << u;
    // Counting the bits left, on top of checking the listed ones, proves that exactly the listed
    // units are still marked.
    unsigned left = 0;
    for (uint64_t u = 0; u < 128; ++u) left += t.marked(u);
    EXPECT_EQ(left, c.still_marked.size()) << c.what;

    // The first call cleared the bits it handled, so repeating the same range must find nothing;
    // accepting the same memory twice is what the bitmap prevents.
    module.accepted.clear();
    accept_memory(c.start, c.size);
    EXPECT_TRUE(module.accepted.empty()) << c.what << ": a second call accepts nothing";
  }
}

TEST_F(AcceptMemoryTest, NothingWithoutATable) {
  accept_memory(0, G4);
  EXPECT_TRUE(module.calls.empty());
  EXPECT_EQ(machine.cpuid_calls, 0u) << "not even the platform probe";
}

TEST_F(AcceptMemoryTest, ThePlatformIsProbedOnce) {
  accept_memory_range(0, 4096);
  // With the leaf gone a new probe could no longer find TDX. That the second range is accepted too
  // shows that the cached answer was used, and the two adjacent ranges read back as one from 0 to
  // 8192.
  machine.cpuid.erase(0x21);
  accept_memory_range(4096, 8192);
  EXPECT_EQ((Ranges{{0, 8192}}), module.accepted_ranges());
  EXPECT_TRUE(accept_platform_known && accept_platform_tdx);
}

TEST_F(AcceptMemoryTest, FailuresAreFatal) {
  struct Case {
    const char *what;
    bool tdx;
    uint64_t start, end;
    // The order of the rows matters: the second removes the CPUID leaf and nothing puts it back,
    // so the TDX row has to come first.
    const char *message;
  } cases[] = {
      {"TDX refuses", true, 0, 4096 + 5, "TDX: Failed to accept memory\r\n\r\n -- System halted"},
      {"no platform", false, 0, 4096, "Cannot accept memory: unknown platform\r\n\r\n -- System halted"},
  };
  for (const Case &c : cases) {
    // Forgets the answer of the previous row; otherwise the missing leaf would go unnoticed and
    // the second row would still take the TDX path.
    accept_platform_known = false;
    if (!c.tdx) machine.cpuid.erase(0x21);
    machine.uarts[0x3f8].sent.clear();
    EXPECT_THROW(accept_memory_range(c.start, c.end), Halted) << c.what;
    EXPECT_NE(console().find(c.message), std::string::npos) << c.what << ": " << console();
  }
}

// The SEV-SNP arm, reached when CPUID leaf 0x21 names no TDX module.
class AcceptMemorySnpTest : public SevTest {
 protected:
  void SetUp() override {
    SevTest::SetUp();
    // The cached platform is global and outlives a test, so a TDX answer from an earlier test
    // would keep this one off the SNP path.
    accept_platform_known = accept_platform_tdx = false;
  }
  void TearDown() override {
    // Cleared again so that the SNP answer found here does not reach a later test.
    accept_platform_known = accept_platform_tdx = false;
    SevTest::TearDown();
  }
};

TEST_F(AcceptMemorySnpTest, AnSnpGuestMakesThePagesPrivate) {
  // Page alignment matters because the addresses are combined with a request code in their low
  // bits below.
  alignas(4096) static uint8_t pages[2 * 4096];
  const uint64_t at = host_phys(pages);
  hv.sev_cpu(51);
  hv.sev_status = 0x7;
  // One exchange is scripted per 4 KiB page, in ascending order, so the two pages need two
  // requests. The loop runs before the call because the answers must be ready when the code asks.
  for (uint64_t p = at; p < at + sizeof pages; p += 4096) hv.expect_msr(0x014 | p | uint64_t{1} << 52, 0x015);
  accept_memory_range(at, at + sizeof pages);
  hv.expect_script_done();
  EXPECT_TRUE(accept_platform_known);
  EXPECT_FALSE(accept_platform_tdx);
}

class UnacceptedTableFindTest : public AcceptMemoryTest {
 protected:
  static constexpr uint64_t kSystab = 0x7000000, kTables = 0x7001000, kTable = 0x7002000;
  static constexpr uint8_t kOtherGuid[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

  void SetUp() override {
    AcceptMemoryTest::SetUp();
    // 24 bytes of header and 8 of bitmap.
    mem.map(kTable, 24 + 8);
    table(1, M2);
  }

  // Writes the header at its raw offsets: version at 0, unit size at 4, base at 8 and bitmap size
  // at 16. Eight bitmap bytes cover 64 units.
  void table(uint32_t version, uint32_t unit) {
    mem.put<uint32_t>(kTable, version);
    mem.put<uint32_t>(kTable + 4, unit);
    mem.put<uint64_t>(kTable + 8, G4);
    mem.put<uint64_t>(kTable + 16, 8);
  }

  // A system table of the given width listing (guid, address) pairs at array.
  void efi(bool wide, uint64_t array, std::vector<std::pair<const uint8_t *, uint64_t>> entries) {
    bp.efi_info.efi_loader_signature = wide ? EFI64_LOADER_SIGNATURE : EFI32_LOADER_SIGNATURE;
    bp.efi_info.efi_systab = uint32_t(kSystab);
    mem.map(kSystab, 0x78);
    // An entry is a 16-byte GUID followed by a pointer of the firmware's width: 16 + 8 = 24 bytes
    // or 16 + 4 = 20. The count and the list address sit at other offsets in the system table for
    // the same reason.
    const uint64_t stride = wide ? 24 : 20;
    if (wide) {
      mem.put<uint32_t>(kSystab + 0x68, uint32_t(entries.size()));
      mem.put<uint64_t>(kSystab + 0x70, array);
    } else {
      mem.put<uint32_t>(kSystab + 0x40, uint32_t(entries.size()));
      mem.put<uint32_t>(kSystab + 0x44, uint32_t(array));
    }
    mem.map(array, stride * entries.size() + 1);
    for (size_t i = 0; i < entries.size(); ++i) {
      mem.put(array + stride * i, entries[i].first, 16);
      if (wide)
        mem.put<uint64_t>(array + stride * i + 16, entries[i].second);
      else
        mem.put<uint32_t>(array + stride * i + 16, uint32_t(entries[i].second));
    }
  }

  // Translates the fake physical address into the host pointer that the code under test should
  // have stored, so the tests can compare pointers directly.
  const efi_unaccepted_memory *found() const {
    return reinterpret_cast<const efi_unaccepted_memory *>(
        const_cast<const uint8_t *>(FakePhysMemory::current->translate(kTable)));
  }
};

TEST_F(UnacceptedTableFindTest, FindsTheTableOnEitherFirmwareWidth) {
  for (bool wide : {true, false}) {
    // Without the reset the second width could pass on the pointer found by the first.
    unaccepted_table = nullptr;
    efi(wide, kTables, {{kOtherGuid, 0x1000}, {UNACCEPTED_MEMORY_TABLE_GUID, kTable}});
    EXPECT_TRUE(unaccepted_table_find()) << wide;
    EXPECT_EQ(unaccepted_table, found()) << wide;
  }
}

TEST_F(UnacceptedTableFindTest, ASetupEfiNodeNamesTheListOn64BitFirmware) {
  constexpr uint64_t kOther = 0x7100000;
  // The firmware's own list lacks the table, so only the list named by the setup_data node can
  // lead to it. That list holds one entry, the same count as the system table gives.
  efi(true, kTables, {{kOtherGuid, 0x1000}});
  mem.map(kOther, 24);
  mem.put(kOther, UNACCEPTED_MEMORY_TABLE_GUID, 16);
  mem.put<uint64_t>(kOther + 16, kTable);
  uint8_t *node = mem.map(0x7200000, sizeof(setup_data) + sizeof(efi_setup_data));
  // The payload follows the header directly, and a next pointer of 0 ends the chain.
  setup_data hdr{0, SETUP_EFI, sizeof(efi_setup_data)};
  std::memcpy(node, &hdr, sizeof hdr);
  efi_setup_data d{};
  d.tables = kOther;
  std::memcpy(node + sizeof hdr, &d, sizeof d);
  bp.hdr.setup_data = 0x7200000;
  EXPECT_TRUE(unaccepted_table_find());
  EXPECT_EQ(unaccepted_table, found());
}

TEST_F(UnacceptedTableFindTest, NoTable) {
  struct Case {
    const char *what;
    uint32_t signature;
    uint32_t systab;
    std::string console;
  } cases[] = {
      {"not started by EFI", 0x20202020, uint32_t(kSystab), ""},
      {"the table is not listed", EFI64_LOADER_SIGNATURE, uint32_t(kSystab), ""},
      {"no system table", EFI64_LOADER_SIGNATURE, 0, "\r\n\r\nEFI config table not found.\r\n\r\n"},
  };
  for (const Case &c : cases) {
    // The foreign GUID points at a valid table, so a search that ignored the GUID would wrongly
    // succeed. This call also sets the signature and system table address, so the overrides have
    // to come after it.
    efi(true, kTables, {{kOtherGuid, kTable}});
    bp.efi_info.efi_loader_signature = c.signature;
    bp.efi_info.efi_systab = c.systab;
    machine.uarts[0x3f8].sent.clear();
    EXPECT_FALSE(unaccepted_table_find()) << c.what;
    EXPECT_EQ(unaccepted_table, nullptr) << c.what;
    // Compared for equality, so the two silent cases must print nothing. A missing list prints a
    // message but does not halt here.
    EXPECT_EQ(console(), c.console) << c.what;
  }
}

TEST_F(UnacceptedTableFindTest, AnUnusableTableIsFatal) {
  struct Case {
    // Versions on both sides of 1 are refused, and so is a unit size of zero; all three give the
    // same message.
    uint32_t version, unit;
  } cases[] = {{2, M2}, {0, M2}, {1, 0}};
  for (const Case &c : cases) {
    table(c.version, c.unit);
    efi(true, kTables, {{UNACCEPTED_MEMORY_TABLE_GUID, kTable}});
    machine.uarts[0x3f8].sent.clear();
    EXPECT_THROW(unaccepted_table_find(), Halted) << c.version << " " << c.unit;
    EXPECT_NE(console().find("Unknown version of unaccepted memory table\r\n\r\n -- System halted"), std::string::npos)
        << console();
    // The pointer stays null, so a rejected table is never published.
    EXPECT_EQ(unaccepted_table, nullptr);
  }
}

}  // namespace
}  // namespace zorva::test
