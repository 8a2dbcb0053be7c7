// The unaccepted-memory table of the EFI stub: creating it from the memory map (or taking
// the firmware's), and recording the unaccepted regions of the final map, with what the
// bitmap cannot stand for accepted at once through the fake TDX module.
#include "kernel/efi-stub/unaccepted-memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kernel/boot/accept-memory.h"
#include "tests/fakes/zorva/fake-machine.h"
#include "tests/fakes/zorva/fake-tdx-module.h"
#include "tests/unit/kernel/efi-stub/steps-fixture.h"

namespace {

using namespace zorva;
using zorva::test::FakeMachine;
using zorva::test::FakeTdxModule;
using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;

constexpr uint64_t K4 = 4096, M2 = uint64_t{1} << 21, G1 = uint64_t{1} << 30;

// Can fail one step of building the table at a time. Both switches are narrow, matching one pool
// type and one table GUID, so other firmware calls keep working while a switch is on.
struct TableFirmware : fake::FakeFirmware {
  bool fail_reclaim_pool = false;
  bool fail_install = false;
  EFI_STATUS AllocatePool(EFI_MEMORY_TYPE type, UINTN size, void **buffer) override {
    if (fail_reclaim_pool && type == EfiACPIReclaimMemory) return EFI_OUT_OF_RESOURCES;
    return FakeFirmware::AllocatePool(type, size, buffer);
  }
  EFI_STATUS InstallConfigurationTable(const EFI_GUID *guid, void *table) override {
    if (fail_install && *guid == UNACCEPTED_MEMORY_TABLE_EFI_GUID) return EFI_OUT_OF_RESOURCES;
    return FakeFirmware::InstallConfigurationTable(guid, table);
  }
};

// A memory map in a stub_memory_map record (48-byte descriptors, as firmware may use).
struct Map {
  // Larger than the 40 bytes of EFI_MEMORY_DESCRIPTOR, so code that steps by sizeof instead of
  // desc_size would misread the second entry.
  static constexpr uint64_t kDescSize = 48;
  // 64-bit elements keep the record and its descriptors 8-byte aligned; the extra element in the
  // constructor makes up for the division rounding down.
  std::vector<uint64_t> storage;
  uint64_t count = 0;

  explicit Map(const std::vector<EFI_MEMORY_DESCRIPTOR> &descs)
      : storage((sizeof(stub_memory_map) + descs.size() * kDescSize) / 8 + 1), count(descs.size()) {
    auto *m = map();
    m->desc_size = kDescSize;
    m->map_size = m->buff_size = count * kDescSize;
    // Each descriptor lands at i * 48 and fills 40 bytes; the other 8 stay zero from the vector's
    // initialisation.
    for (size_t i = 0; i < descs.size(); i++) std::memcpy(m->descriptors + i * kDescSize, &descs[i], sizeof descs[i]);
  }
  stub_memory_map *map() { return reinterpret_cast<stub_memory_map *>(storage.data()); }
};

// Takes a length in bytes and stores it in 4 KiB pages; a remainder smaller than a page would be
// lost.
EFI_MEMORY_DESCRIPTOR desc(uint32_t type, uint64_t start, uint64_t bytes) {
  return {type, 0, start, 0, bytes / EFI_PAGE_SIZE, 0};
}

class UnacceptedTableTest : public efi_stub_test::StepsTest<TableFirmware> {
 protected:
  FakeMachine machine;
  FakeTdxModule module;

  void SetUp() override {
    StepsTest::SetUp();
    machine.install();
    // CPUID leaf 0x21 is where a guest recognises TDX, so acceptance goes to the fake module,
    // which records the ranges.
    machine.cpuid[0x21] = FakeTdxModule::leaf_0x21();
    module.install();
    // These globals outlive a test, so they are reset here and again in TearDown. Otherwise a
    // table pointer or a platform result from one test would carry over into the next.
    unaccepted_table = nullptr;
    accept_platform_known = accept_platform_tdx = false;
  }
  void TearDown() override {
    if (fw.find_configuration_table(UNACCEPTED_MEMORY_TABLE_EFI_GUID)) {
      void *t = fw.find_configuration_table(UNACCEPTED_MEMORY_TABLE_EFI_GUID);
      fw.set_configuration_table(UNACCEPTED_MEMORY_TABLE_EFI_GUID, nullptr);
      // A table may live in a test's own vector instead of the pool; only a live pool block may be
      // passed to FreePool.
      if (fw.pool_size(t) != SIZE_MAX) (void)fw.FreePool(t);
    }
    unaccepted_table = nullptr;
    accept_platform_known = accept_platform_tdx = false;
    FakeTdxModule::current = nullptr;
    FakeMachine::current = nullptr;
    StepsTest::TearDown();
  }

  // The bitmap starts right behind the header, at t + 1, and t->size gives its length in bytes, so
  // the count covers exactly the bits the table claims.
  static uint64_t bits_set(efi_unaccepted_memory *t) {
    uint64_t n = 0;
    for (uint64_t i = 0; i < t->size; i++) n += __builtin_popcount(reinterpret_cast<uint8_t *>(t + 1)[i]);
    return n;
  }
};

// The unaccepted memory spans 4 GiB to 8 GiB + 2 MiB, the accepted gap included: 2049 units of 2
// MiB. That takes 257 bytes of bitmap, rounded up to 264 for the allocation. Creating the table
// sets no bits; the later records do.
TEST_F(UnacceptedTableTest, BuiltFromTheMapThenFilledByTheRecords) {
  const uint64_t G4 = 4 * G1, G6 = 6 * G1, G8 = 8 * G1;
  Map m({desc(EfiConventionalMemory, 0, 16 * M2), desc(EfiUnacceptedMemoryType, G4, G6 - G4),
         desc(EfiLoaderData, G6, M2), desc(EfiUnacceptedMemoryType, G8, M2)});
  ASSERT_EQ(stub_unaccepted_table_create(m.count, m.map()), EFI_SUCCESS);
  auto *t = static_cast<efi_unaccepted_memory *>(fw.find_configuration_table(UNACCEPTED_MEMORY_TABLE_EFI_GUID));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(unaccepted_table, t);
  EXPECT_EQ(t->version, 1u);
  EXPECT_EQ(t->unit_size, M2);
  EXPECT_EQ(t->phys_base, G4);
  EXPECT_EQ(t->size, 257u);
  EXPECT_EQ(fw.pool_size(t), 24u + 264) << "the bitmap is whole 64-bit words";
  const auto *words = reinterpret_cast<const uint64_t *>(t + 1);
  for (int i = 0; i < 33; i++) EXPECT_EQ(words[i], 0u) << "word " << i << " (pool memory comes filled)";
  EXPECT_EQ(fw.console_text(), u"");

  // 2 GiB is 1024 units, which fills words 0 to 15 exactly and leaves word 16 clear. The single
  // unit at 8 GiB is accepted at once instead of getting a bit.
  stub_unaccepted_range_record(G4, G6);
  stub_unaccepted_range_record(G8, G8 + M2);
  EXPECT_EQ(bits_set(t), 1024u);
  EXPECT_EQ(words[15], ~uint64_t{0});
  EXPECT_EQ(words[16], 0u);
  EXPECT_EQ(module.accepted_ranges(), (Ranges{{G8, G8 + M2}})) << "shorter than two units";
}

// A bit stands for a whole unit inside the table's cover; the rest is accepted immediately. A
// range from unit 2 + 4 KiB to unit 10 sets bits 3 to 9 and accepts the piece up to unit 3. A
// range shorter than two units is accepted whole, even if it contains a complete unit.
TEST_F(UnacceptedTableTest, RecordingAcceptsWhatTheBitsCannotHold) {
  constexpr uint64_t kBase = 8 * M2;  // a table of 64 units from 16 MiB
  struct Case {
    const char *what;
    uint64_t start, end;
    uint64_t first_unit, units;  // bits expected set
    Ranges accepted;
  } cases[] = {
      {"whole units", kBase + 2 * M2, kBase + 6 * M2, 2, 4, {}},
      {"an unaligned head", kBase + 2 * M2 + K4, kBase + 10 * M2, 3, 7, {{kBase + 2 * M2 + K4, kBase + 3 * M2}}},
      {"an unaligned tail", kBase, kBase + 4 * M2 + K4, 0, 4, {{kBase + 4 * M2, kBase + 4 * M2 + K4}}},
      {"shorter than two units", kBase + M2, kBase + 3 * M2 - K4, 0, 0, {{kBase + M2, kBase + 3 * M2 - K4}}},
      {"partly below the base", kBase - 4 * M2, kBase + 4 * M2, 0, 4, {{kBase - 4 * M2, kBase}}},
      {"wholly below the base", 0, 4 * M2, 0, 0, {{0, 4 * M2}}},
      {"partly beyond the cover", kBase + 60 * M2, kBase + 70 * M2, 60, 4, {{kBase + 64 * M2, kBase + 70 * M2}}},
      {"wholly beyond the cover", kBase + 100 * M2, kBase + 104 * M2, 0, 0, {{kBase + 100 * M2, kBase + 104 * M2}}},
  };
  for (const Case &c : cases) {
    // Three words for the 24-byte header and one for the bitmap, so storage[3] is the bitmap: 8
    // bytes, 64 units.
    std::vector<uint64_t> storage(3 + 1, 0);
    auto *t = reinterpret_cast<efi_unaccepted_memory *>(storage.data());
    *t = {1, uint32_t(M2), kBase, 8};
    unaccepted_table = t;
    module.accepted.clear();
    stub_unaccepted_range_record(c.start, c.end);
    // Four units from unit 2 give (16 - 1) << 2 = 0x3c. A count of 64 is handled apart because
    // shifting a 64-bit value by 64 is undefined; 0 - 1 then gives a full word.
    const uint64_t want = c.units ? ((c.units == 64 ? 0 : uint64_t{1} << c.units) - 1) << c.first_unit : 0;
    EXPECT_EQ(storage[3], want) << c.what;
    EXPECT_EQ(module.accepted_ranges(), c.accepted) << c.what;
  }
}

// SetUp leaves unaccepted_table null, so there is nowhere to note the range for later and it is
// accepted in full.
TEST_F(UnacceptedTableTest, WithoutATableEverythingIsAcceptedAtOnce) {
  stub_unaccepted_range_record(4 * G1, 4 * G1 + 8 * M2);
  EXPECT_EQ(module.accepted_ranges(), (Ranges{{4 * G1, 4 * G1 + 8 * M2}}));
}

TEST_F(UnacceptedTableTest, TheFirmwaresTableIsTakenWhenUsable) {
  struct Case {
    const char *what;
    uint32_t version, unit;
    EFI_STATUS status;
  } cases[] = {
      {"version 1, its own unit size", 1, 0x1000, EFI_SUCCESS},
      {"version 2", 2, 0x200000, EFI_UNSUPPORTED},
      {"a unit size of 0", 1, 0, EFI_UNSUPPORTED},
  };
  Map m({desc(EfiUnacceptedMemoryType, 4 * G1, G1)});
  for (const Case &c : cases) {
    std::vector<uint64_t> storage(3 + 1, 0);
    auto *t = reinterpret_cast<efi_unaccepted_memory *>(storage.data());
    *t = {c.version, c.unit, 0, 8};
    fw.set_configuration_table(UNACCEPTED_MEMORY_TABLE_EFI_GUID, t);
    unaccepted_table = nullptr;
    fw.clear_console();
    // Emptied before the call, so that the check below proves the stub allocated no table of its
    // own, whether it took or refused the firmware's.
    fw.pool_sizes_allocated.clear();
    EXPECT_EQ(stub_unaccepted_table_create(m.count, m.map()), c.status) << c.what;
    EXPECT_EQ(unaccepted_table, c.status == EFI_SUCCESS ? t : nullptr) << c.what;
    EXPECT_TRUE(fw.pool_sizes_allocated.empty()) << c.what;
    EXPECT_EQ(fw.console_text(),
              c.status == EFI_SUCCESS ? u"" : u"EFI stub: ERROR: Unknown version of unaccepted memory table\r\n")
        << c.what;
    // The table lives in this pass's vector, so it is unhooked before the vector goes. On success
    // unaccepted_table still points to it for the record below.
    fw.set_configuration_table(UNACCEPTED_MEMORY_TABLE_EFI_GUID, nullptr);
    if (c.status == EFI_SUCCESS) {
      // With units of 0x1000 from base 0, the range covers units 4 to 8: five bits, 0x1f << 4 =
      // 0x1f0.
      stub_unaccepted_range_record(0x4000, 0x9000);
      EXPECT_EQ(storage[3], 0x1fu << 4) << "its bits are filled in its units";
    }
  }
}

// A map without unaccepted memory is a success with nothing to do, so a null unaccepted_table
// after EFI_SUCCESS is a valid outcome.
TEST_F(UnacceptedTableTest, NoUnacceptedMemoryNoTable) {
  Map m({desc(EfiConventionalMemory, 0, G1), desc(EfiBootServicesData, G1, M2)});
  ASSERT_EQ(stub_unaccepted_table_create(m.count, m.map()), EFI_SUCCESS);
  EXPECT_EQ(unaccepted_table, nullptr);
  EXPECT_EQ(fw.find_configuration_table(UNACCEPTED_MEMORY_TABLE_EFI_GUID), nullptr);
  EXPECT_EQ(fw.allocate_pool_calls, 0u);
  EXPECT_EQ(fw.console_text(), u"");
}

TEST_F(UnacceptedTableTest, AllocationAndInstallationFailures) {
  Map m({desc(EfiUnacceptedMemoryType, 4 * G1, G1)});
  fw.fail_reclaim_pool = true;
  EXPECT_EQ(stub_unaccepted_table_create(m.count, m.map()), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(fw.console_text(), u"EFI stub: ERROR: Failed to allocate unaccepted memory config table\r\n");
  // Cleared so that the second call gets past the allocation and reaches the installation. By then
  // a block exists, which is why the live pool count is checked on that path.
  fw.fail_reclaim_pool = false;
  fw.fail_install = true;
  fw.clear_console();
  EXPECT_EQ(stub_unaccepted_table_create(m.count, m.map()), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(fw.console_text(), u"EFI stub: ERROR: Failed to install unaccepted memory config table!\r\n");
  EXPECT_EQ(fw.live_pool_count(), 0u) << "the table is freed";
  EXPECT_EQ(unaccepted_table, nullptr);
}

}  // namespace
