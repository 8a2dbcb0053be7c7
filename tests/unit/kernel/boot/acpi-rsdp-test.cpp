// The RSDP search: boot_params, the EFI configuration tables, and the BIOS areas.
#include <gtest/gtest.h>

#include <string>

#include "acpi-fixtures.h"
#include "kaslr-fixture.h"
#include "kernel/boot/acpi-rsdp.h"
#include "kernel/boot/efi-config.h"

namespace zorva::test {
namespace {

constexpr uint64_t kSystab = 0x7000000;
constexpr uint64_t kTables = 0x7001000;
constexpr uint8_t kOtherGuid[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

TEST(AcpiRsdpValid, Table) {
  auto good0 = make_rsdp(0, 0x1000, 0);
  auto good2 = make_rsdp(2, 0x1000, 0x2000);
  auto rev0_junk = good0;
  for (size_t i = 20; i < 36; ++i) rev0_junk[i] = 0xa5;  // revision 0: only 20 bytes count
  auto bad_ext = good2;
  // Byte 30 lies outside the first 20, so the first checksum still holds and only the extended one
  // fails.
  bad_ext[30] ^= 1;
  auto bad_sum = good0;
  bad_sum[10] ^= 1;
  auto bad_sig = make_rsdp(0, 0x1000, 0);
  bad_sig[0] = 'r';
  // The checksum is repaired after the change, leaving the signature as the only reason for
  // refusal.
  bad_sig[8] = checksum_byte(bad_sig.data(), 20, 8);
  auto rev1 = make_rsdp(1, 0x1000, 0);
  rev1[33] ^= 0xff;  // revision 1 is checked like revision 0

  struct Case {
    const char *what;
    std::vector<uint8_t> bytes;
    size_t size;  // bytes of the span
    bool want;
  } cases[] = {
      {"revision 0", good0, 36, true},
      {"revision 0, junk after 20 bytes", rev0_junk, 36, true},
      {"revision 0, only 20 bytes", good0, 20, true},
      {"revision 0, 19 bytes", good0, 19, false},
      {"revision 1, bad extended sum", rev1, 36, true},
      {"revision 2", good2, 36, true},
      {"revision 2, bad extended sum", bad_ext, 36, false},
      {"revision 2, cut at 35 bytes", good2, 35, false},
      {"bad checksum", bad_sum, 36, false},
      {"bad signature", bad_sig, 36, false},
  };
  for (const auto &c : cases) {
    std::vector<uint8_t> exact(c.bytes.begin(), c.bytes.begin() + c.size);  // ASan sees any overread
    EXPECT_EQ(acpi_rsdp_valid({exact.data(), exact.size()}), c.want) << c.what;
  }
}

TEST(AcpiRsdpScan, SixteenByteStepsWithinTheArea) {
  auto rsdp = make_rsdp(2, 0x1000, 0x2000);
  std::vector<uint8_t> area(256, 0);
  // Offset 40 is no multiple of 16, so this valid copy must be passed over; 96 is 6 * 16 and is
  // found. The result is an offset into the area, not an address.
  std::memcpy(area.data() + 40, rsdp.data(), 36);  // not on a 16-byte step
  EXPECT_FALSE(acpi_rsdp_scan({area.data(), area.size()}, area.size()));
  std::memcpy(area.data() + 96, rsdp.data(), 36);
  EXPECT_EQ(acpi_rsdp_scan({area.data(), area.size()}, area.size()), 96u);
  EXPECT_FALSE(acpi_rsdp_scan({area.data(), area.size()}, 96));  // beyond the scanned length

  // A revision-2 pointer at the last step whose 36 bytes run past the area is not taken.
  std::vector<uint8_t> tail(64, 0);
  // The last step of a 64-byte area is 48, and 48 + 36 = 84 is past its end. Only the 16 bytes
  // that fit are copied.
  std::memcpy(tail.data() + 48, rsdp.data(), 16);
  EXPECT_FALSE(acpi_rsdp_scan({tail.data(), tail.size()}, tail.size()));
}

class AcpiFindRsdp : public KaslrTest {
 protected:
  // A 64-bit system table whose configuration tables are the given (guid, address) pairs.
  void efi64(std::vector<std::pair<const uint8_t *, uint64_t>> entries) {
    bp.efi_info.efi_loader_signature = EFI64_LOADER_SIGNATURE;
    bp.efi_info.efi_systab = uint32_t(kSystab);
    mem.map(kSystab, 0x78);
    mem.put<uint32_t>(kSystab + 0x68, uint32_t(entries.size()));
    mem.put<uint64_t>(kSystab + 0x70, kTables);
    // The extra byte keeps the window from being empty when there are no entries.
    mem.map(kTables, 24 * entries.size() + 1);
    for (size_t i = 0; i < entries.size(); ++i) {
      mem.put(kTables + 24 * i, entries[i].first, 16);
      mem.put<uint64_t>(kTables + 24 * i + 16, entries[i].second);
    }
  }

  void efi32(std::vector<std::pair<const uint8_t *, uint32_t>> entries) {
    bp.efi_info.efi_loader_signature = EFI32_LOADER_SIGNATURE;
    bp.efi_info.efi_systab = uint32_t(kSystab);
    mem.map(kSystab, 0x48);
    // In the 32-bit layout the count is at 0x40 and the list address at 0x44, and an entry takes
    // 16 + 4 = 20 bytes.
    mem.put<uint32_t>(kSystab + 0x40, uint32_t(entries.size()));
    mem.put<uint32_t>(kSystab + 0x44, uint32_t(kTables));
    mem.map(kTables, 20 * entries.size() + 1);
    for (size_t i = 0; i < entries.size(); ++i) {
      mem.put(kTables + 20 * i, entries[i].first, 16);
      mem.put<uint32_t>(kTables + 20 * i + 16, entries[i].second);
    }
  }

  // The BIOS areas, with the RSDP at the given places (0: none).
  void bios(uint16_t ebda_segment, uint64_t ebda_rsdp, uint64_t rom_rsdp) {
    // The segment times 16 is the address, 0x9fc0 giving 0x9fc00. The 64 bytes beyond the first
    // KiB let a test place a pointer just past the scanned part.
    if (ebda_segment) mem.map(uint64_t{ebda_segment} << 4, 1024 + 64);
    // The 64 bytes above 1 MiB are needed because a pointer at 0xffff0 is 36 bytes long and ends
    // at 0x100014.
    mem.map(0xe0000, 0x20000 + 64);
    // Address 0x40e must already be mapped, so a test that clears the windows maps 0x400 again
    // before calling this.
    mem.put<uint16_t>(0x40e, ebda_segment);
    auto rsdp = make_rsdp(2, 0x1000, 0x2000);
    if (ebda_rsdp) mem.put(ebda_rsdp, rsdp.data(), rsdp.size());
    if (rom_rsdp) mem.put(rom_rsdp, rsdp.data(), rsdp.size());
  }
};

TEST_F(AcpiFindRsdp, PresetAddressWinsEvenOnEfi) {
  efi64({{ACPI_20_TABLE_GUID, 0x5000}});
  // No pointer is placed at this address, so the result shows that a preset value is returned
  // without checking its target.
  bp.acpi_rsdp_addr = 0x1234560;
  EXPECT_EQ(acpi_find_rsdp(), 0x1234560u);
}

TEST_F(AcpiFindRsdp, EfiConfigurationTables) {
  struct Case {
    const char *what;
    std::vector<std::pair<const uint8_t *, uint64_t>> tables;
    uint64_t want;  // 0: the BIOS areas are scanned (and find 0xf0010)
  } cases[] = {
      {"2.0 before 1.0", {{kOtherGuid, 0x1000}, {ACPI_TABLE_GUID, 0x3000}, {ACPI_20_TABLE_GUID, 0x4000}}, 0x4000},
      {"only 1.0", {{kOtherGuid, 0x1000}, {ACPI_TABLE_GUID, 0x3000}}, 0x3000},
      {"the first of two 2.0 entries", {{ACPI_20_TABLE_GUID, 0x5000}, {ACPI_20_TABLE_GUID, 0x6000}}, 0x5000},
      {"no ACPI entry", {{kOtherGuid, 0x1000}}, 0xf0010},
      {"no entries", {}, 0xf0010},
  };
  for (const auto &c : cases) {
    // Drops the mappings of the previous row, so an old list or pointer cannot answer for this
    // one.
    mem.windows.clear();
    mem.map(0x400, 0x100);
    bios(0, 0, 0xf0010);
    efi64(c.tables);
    EXPECT_EQ(acpi_find_rsdp(), c.want) << c.what;
  }
}

TEST_F(AcpiFindRsdp, Efi32EntriesAreTwentyBytes) {
  // With no pointer in the BIOS areas, a missed EFI entry cannot be hidden by the fallback.
  bios(0, 0, 0);
  // The wanted entry is third, at offset 40. Stepping by the 64-bit size of 24 would land at 48
  // and miss its GUID.
  efi32({{kOtherGuid, 0x1000}, {ACPI_TABLE_GUID, 0x3000}, {ACPI_20_TABLE_GUID, 0x4000}});
  EXPECT_EQ(acpi_find_rsdp(), 0x4000u);
}

TEST_F(AcpiFindRsdp, SetupEfiNodeReplacesTheTableAddress) {
  // The firmware's list names 0x4000 and the node's list 0x8000, so the result tells which of the
  // two was read.
  efi64({{ACPI_20_TABLE_GUID, 0x4000}});
  constexpr uint64_t kOther = 0x7100000;
  mem.map(kOther, 24);
  mem.put(kOther, ACPI_20_TABLE_GUID, 16);
  mem.put<uint64_t>(kOther + 16, 0x8000);
  uint8_t *payload = add_setup_data(0x7200000, SETUP_EFI, sizeof(efi_setup_data));
  efi_setup_data d{};
  d.tables = kOther;
  std::memcpy(payload, &d, sizeof d);
  EXPECT_EQ(acpi_find_rsdp(), 0x8000u);
}

TEST_F(AcpiFindRsdp, EfiWithoutTablesIsFatal) {
  struct Case {
    const char *what;
    uint32_t systab;
    uint64_t tables;
    const char *want;
  } cases[] = {
      {"no system table", 0, kTables, "EFI support advertised, but unable to locate system table."},
      {"no configuration-table list", uint32_t(kSystab), 0, "EFI config table not found."},
  };
  for (const auto &c : cases) {
    // Rebuilds a complete setup, after which one address is replaced by the row's value. Doing it
    // in the other order would overwrite the damage.
    efi64({{ACPI_20_TABLE_GUID, 0x4000}});
    bp.efi_info.efi_systab = c.systab;
    mem.put<uint64_t>(kSystab + 0x70, c.tables);
    machine.uarts[0x3f8].sent.clear();
    EXPECT_THROW(acpi_find_rsdp(), Halted) << c.what;
    EXPECT_NE(console().find(c.want), std::string::npos) << c.what << ": " << console();
  }
}

TEST_F(AcpiFindRsdp, BiosAreas) {
  struct Case {
    const char *what;
    uint16_t ebda_segment;
    uint64_t ebda_rsdp, rom_rsdp, want;
  } cases[] = {
      {"in the EBDA", 0x9fc0, 0x9fc00 + 0x3f0, 0xf0010, 0x9fc00 + 0x3f0},
      {"past the EBDA's first KiB", 0x9fc0, 0x9fc00 + 0x400, 0xf0010, 0xf0010},
      {"EBDA segment 0x40 is not scanned", 0x40, 0x400 + 0x20, 0, 0},
      {"in the ROM area", 0x9fc0, 0, 0xe0000, 0xe0000},
      {"at the last step of the ROM area", 0, 0, 0xffff0, 0xffff0},
      {"nowhere", 0x9fc0, 0, 0, 0},
  };
  for (const auto &c : cases) {
    mem.windows.clear();
    mem.map(0x400, 0x100);
    bios(c.ebda_segment, c.ebda_rsdp, c.rom_rsdp);
    EXPECT_EQ(acpi_find_rsdp(), c.want) << c.what;
  }
}

TEST_F(AcpiFindRsdp, BiosScanSkipsBadChecksums) {
  bios(0, 0, 0xe0100);
  auto bad = make_rsdp(2, 0x1000, 0x2000);
  // Byte 32 is the extended checksum itself, so signature and first checksum still match. The scan
  // has to go on from 0xe0010 to the good pointer at 0xe0100.
  bad[32] ^= 1;
  mem.put(0xe0010, bad.data(), bad.size());
  EXPECT_EQ(acpi_find_rsdp(), 0xe0100u);
}

TEST_F(AcpiFindRsdp, VendorTableFindNeedsAnEfiSignature) {
  efi64({{ACPI_20_TABLE_GUID, 0x4000}});
  // The list address and count are passed in directly, yet the signature in boot_params is still
  // required: once it is 0, the same call finds nothing and the lookup of the list returns -22.
  EXPECT_EQ(efi_vendor_table_find(&bp, kTables, 1, ACPI_20_TABLE_GUID), 0x4000u);
  bp.efi_info.efi_loader_signature = 0;
  EXPECT_EQ(efi_vendor_table_find(&bp, kTables, 1, ACPI_20_TABLE_GUID), 0u);
  uint64_t tables = 1;
  uint32_t count = 1;
  EXPECT_EQ(bootparams_efi_config_tables(&bp, &tables, &count), -22);
  EXPECT_EQ(bootparams_efi_config_tables(&bp, nullptr, &count), -22);
}

}  // namespace
}  // namespace zorva::test
