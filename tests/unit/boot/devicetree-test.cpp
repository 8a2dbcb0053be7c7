// Devicetrees: the root "compatible" reader over good and damaged blobs, and installation
// with the firmware's fixups, the table record and its restore.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "boot/devicetree.h"
#include "boot/measure.h"
#include "efi/devicetree.h"
#include "tests/fakes/fake-dt-fixup.h"
#include "tests/fakes/fake-tcg2.h"
#include "tests/fakes/stub/firmware-test.h"
#include "tests/unit/boot/fdt-builder.h"
#include "tests/unit/boot/payload-support.h"

namespace {

using namespace payload_test;

std::vector<uint8_t> with_field(std::vector<uint8_t> b, size_t at, uint32_t v) {
  FdtBuilder::set(b, at, v);
  return b;
}

TEST(DevicetreeCompatible, Table) {
  auto good = fdt_with_compatible(std::string("vendor,a\0vendor,b\0", 18));
  uint32_t strings_off = FdtBuilder::get(good, 12), strings_size = FdtBuilder::get(good, 32);

  struct Row {
    const char *name;
    std::vector<uint8_t> blob;
    const char *compatible;  // expected root compatible, null for none
    const char *match;       // string to match against
    EFI_STATUS status;
    size_t shift = 0;
    std::optional<size_t> length = std::nullopt;  // default: the blob's size
  } rows[] = {
      {"first of two strings", good, "vendor,a", "vendor,a", EFI_SUCCESS},
      {"second string does not match", good, "vendor,a", "vendor,b", EFI_NOT_FOUND},
      {"prefix does not match", good, "vendor,a", "vendor,", EFI_NOT_FOUND},
      {"NOPs before and between properties",
       FdtBuilder{}.nop().begin_node("").nop().prop("model", "m").nop().nop().prop("compatible", std::string("x\0", 2)).end_node().end().build(),
       "x", "x", EFI_SUCCESS},
      {"child node before the root compatible",
       FdtBuilder{}.begin_node("").begin_node("cpus").end_node().prop("compatible", std::string("x\0", 2)).end_node().end().build(),
       nullptr, "x", EFI_INVALID_PARAMETER},
      {"empty compatible", fdt_with_compatible(""), nullptr, "", EFI_INVALID_PARAMETER},
      {"compatible without its NUL", fdt_with_compatible("abcd"), nullptr, "abcd", EFI_INVALID_PARAMETER},
      {"compatible running past the structure block",
       [] {
         FdtBuilder b;
         uint32_t name = b.name_offset("compatible");
         return b.begin_node("").raw_prop(64, name).end().build();
       }(),
       nullptr, "x", EFI_INVALID_PARAMETER},
      {"no compatible at all", FdtBuilder{}.begin_node("").prop("model", std::string("m\0", 2)).end_node().end().build(),
       nullptr, "m", EFI_INVALID_PARAMETER},
      {"name offset at the strings' end is not read",
       FdtBuilder{}.begin_node("").raw_prop(0, 0xfffffff8).end().build(), nullptr, "x", EFI_INVALID_PARAMETER},
      {"39 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 39), nullptr, "vendor,a", EFI_INVALID_PARAMETER},
      {"misaligned", good, nullptr, "vendor,a", EFI_INVALID_PARAMETER, 1},
      {"buffer shorter than totalsize", good, nullptr, "vendor,a", EFI_INVALID_PARAMETER, 0, good.size() - 4},
      {"bad magic", with_field(good, 0, 0xd00dfeee), nullptr, "vendor,a", EFI_INVALID_PARAMETER},
      {"strings end past totalsize", with_field(good, 32, strings_size + 8), nullptr, "vendor,a",
       EFI_INVALID_PARAMETER},
      {"strings size overflows", with_field(good, 32, 0xffffffff), nullptr, "vendor,a", EFI_INVALID_PARAMETER},
      {"structure overlaps strings", with_field(good, 12, strings_off - 4), nullptr, "vendor,a",
       EFI_INVALID_PARAMETER},
      {"structure size not a multiple of 4", with_field(good, 36, FdtBuilder::get(good, 36) - 2), nullptr,
       "vendor,a", EFI_INVALID_PARAMETER},
      {"empty structure block", with_field(good, 36, 0), nullptr, "vendor,a", EFI_INVALID_PARAMETER},
      {"structure offset misaligned", with_field(good, 8, 57), nullptr, "vendor,a", EFI_INVALID_PARAMETER},
      {"END first", FdtBuilder{}.end().build(), nullptr, "x", EFI_INVALID_PARAMETER},
      {"root node with a name", FdtBuilder{}.begin_node("a").prop("compatible", std::string("x\0", 2)).build(),
       nullptr, "x", EFI_INVALID_PARAMETER},
      {"property header cut short", FdtBuilder{}.begin_node("").cell(3).cell(4).build(), nullptr, "x",
       EFI_INVALID_PARAMETER},
  };
  for (const Row &r : rows) {
    AlignedBlob blob(r.blob, r.shift);
    size_t length = r.length.value_or(blob.size);
    EXPECT_EQ(corvane::devicetree_match_by_compatible({blob.data, length}, r.match), r.status) << r.name;
    const char *found = corvane::devicetree_compatible_in({blob.data, length});
    EXPECT_STREQ(found, r.compatible) << r.name;
    if (r.blob.size() >= 40 && !r.length) {
      // The firmware-table reader trusts only the header; it agrees on every whole blob.
      EXPECT_STREQ(corvane::devicetree_get_compatible(blob.data), r.compatible) << r.name;
    }
  }
}

// A firmware whose configuration-table calls can be made to fail.
class DtFirmware : public fake::FakeFirmware {
 public:
  EFI_STATUS install_table_status = EFI_SUCCESS;
  EFI_STATUS allocate_status = EFI_SUCCESS;
  unsigned fail_allocation = 0;  // this AllocatePages call (counted from 1) fails, when not 0
  unsigned allocations = 0;
  unsigned install_table_calls = 0;
  EFI_STATUS InstallConfigurationTable(const EFI_GUID *guid, void *table) override {
    install_table_calls++;
    if (install_table_status != EFI_SUCCESS) return install_table_status;
    return FakeFirmware::InstallConfigurationTable(guid, table);
  }
  EFI_STATUS AllocatePages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN pages,
                           EFI_PHYSICAL_ADDRESS *memory) override {
    if (allocate_status != EFI_SUCCESS) return allocate_status;
    if (++allocations == fail_allocation) return EFI_OUT_OF_RESOURCES;
    return FakeFirmware::AllocatePages(type, memory_type, pages, memory);
  }
};

class DevicetreeInstall : public fake::FirmwareTest<DtFirmware> {
 protected:
  void *table() const { return fw.find_configuration_table(EFI_DTB_TABLE_GUID); }
  std::vector<uint8_t> blob = [] {
    auto b = fdt_with_compatible(std::string("acme,board\0", 11));
    b.resize(3000, 0xee);  // a 3000-byte buffer; the blob itself is not validated
    return b;
  }();
};

TEST_F(DevicetreeInstall, CopiesIntoAcpiReclaimPagesAndInstalls) {
  corvane::InstalledDevicetree state{};
  ASSERT_EQ(corvane::devicetree_install_from_memory(&state, blob), EFI_SUCCESS);
  ASSERT_EQ(fw.live_pages().size(), 1u);
  EXPECT_EQ(fw.live_pages()[0].type, EfiACPIReclaimMemory);
  EXPECT_EQ(state.page_count, 1u);
  EXPECT_EQ(state.previous_table, nullptr);
  EXPECT_EQ(table(), reinterpret_cast<void *>(state.copy_address));
  EXPECT_EQ(std::memcmp(table(), blob.data(), blob.size()), 0);

  corvane::devicetree_restore(&state);
  EXPECT_EQ(table(), nullptr) << "no table before the stub: the entry is removed";
  EXPECT_TRUE(fw.live_pages().empty());
}

TEST_F(DevicetreeInstall, FixupAsksForMoreRoom) {
  fake::FakeDtFixup fixup;
  fixup.install(fw);
  fixup.script.push_back({EFI_BUFFER_TOO_SMALL, 10000});
  corvane::InstalledDevicetree state{};
  ASSERT_EQ(corvane::devicetree_install_from_memory(&state, blob), EFI_SUCCESS);

  ASSERT_EQ(fixup.calls.size(), 2u);
  EXPECT_EQ(fixup.calls[0].buffer_size, 4096u);
  EXPECT_EQ(fixup.calls[1].buffer_size, 12288u);
  EXPECT_EQ(fixup.calls[0].flags, EFI_DT_APPLY_FIXUPS | EFI_DT_RESERVE_MEMORY);
  EXPECT_EQ(fixup.calls[1].flags, 3u);
  EXPECT_EQ(state.page_count, 3u);
  EXPECT_EQ(fixup.calls[1].fdt, reinterpret_cast<void *>(state.copy_address));
  // The first copy's page is freed; the three new pages hold the blob and are installed.
  ASSERT_EQ(fw.free_pages_log.size(), 1u);
  EXPECT_EQ(fw.free_pages_log[0].addr, reinterpret_cast<uintptr_t>(fixup.calls[0].fdt));
  EXPECT_EQ(fw.free_pages_log[0].n_pages, 1u);
  ASSERT_EQ(fw.live_pages().size(), 1u);
  EXPECT_EQ(fw.live_pages()[0].n_pages, 3u);
  EXPECT_EQ(table(), reinterpret_cast<void *>(state.copy_address));
  EXPECT_EQ(std::memcmp(table(), blob.data(), blob.size()), 0);

  corvane::devicetree_restore(&state);
}

// A copy that is not installed is freed, and the record keeps describing the last copy
// that was, so a later restore acts on that one only.
TEST_F(DevicetreeInstall, FailuresLeaveNoCopyAndNoRecord) {
  struct Row {
    const char *name;
    std::vector<fake::FakeDtFixup::Answer> fixups;  // empty: no fixup protocol
    EFI_STATUS install_table;
    EFI_STATUS allocate;
    EFI_STATUS expected;
  } rows[] = {
      {"fixup fails", {{EFI_DEVICE_ERROR, 0}}, EFI_SUCCESS, EFI_SUCCESS, EFI_DEVICE_ERROR},
      {"fixup too small twice", {{EFI_BUFFER_TOO_SMALL, 10000}, {EFI_BUFFER_TOO_SMALL, 20000}}, EFI_SUCCESS,
       EFI_SUCCESS, EFI_BUFFER_TOO_SMALL},
      {"installation refused", {}, EFI_OUT_OF_RESOURCES, EFI_SUCCESS, EFI_OUT_OF_RESOURCES},
      {"no pages", {}, EFI_SUCCESS, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES},
  };
  // One earlier installation that must survive every failure.
  corvane::InstalledDevicetree state{};
  ASSERT_EQ(corvane::devicetree_install_from_memory(&state, blob), EFI_SUCCESS);
  const corvane::InstalledDevicetree first = state;

  for (const Row &r : rows) {
    fake::FakeDtFixup fixup;
    EFI_HANDLE h = nullptr;
    if (!r.fixups.empty()) {
      h = fixup.install(fw);
      fixup.script.assign(r.fixups.begin(), r.fixups.end());
    }
    fw.install_table_status = r.install_table;
    fw.allocate_status = r.allocate;
    EXPECT_EQ(corvane::devicetree_install_from_memory(&state, blob), r.expected) << r.name;
    fw.install_table_status = EFI_SUCCESS;
    fw.allocate_status = EFI_SUCCESS;
    EXPECT_EQ(state.copy_address, first.copy_address) << r.name;
    EXPECT_EQ(state.page_count, first.page_count) << r.name;
    EXPECT_EQ(state.previous_table, first.previous_table) << r.name;
    EXPECT_EQ(fw.live_pages().size(), 1u) << r.name << ": only the first copy is left";
    EXPECT_EQ(table(), reinterpret_cast<void *>(first.copy_address)) << r.name;
    if (h) EXPECT_EQ(fw.UninstallProtocolInterface(h, &EFI_DT_FIXUP_PROTOCOL::guid, &fixup.protocol), EFI_SUCCESS);
  }
  corvane::devicetree_restore(&state);
  EXPECT_EQ(table(), nullptr);
}

TEST_F(DevicetreeInstall, RestorePutsBackTheTableBeforeTheLastInstallation) {
  uint32_t firmware_dtb[16] = {};
  fw.set_configuration_table(EFI_DTB_TABLE_GUID, firmware_dtb);

  corvane::InstalledDevicetree state{};
  ASSERT_EQ(corvane::devicetree_install_from_memory(&state, blob), EFI_SUCCESS);
  EXPECT_EQ(state.previous_table, firmware_dtb);
  EFI_PHYSICAL_ADDRESS first = state.copy_address;
  ASSERT_EQ(corvane::devicetree_install_from_memory(&state, blob), EFI_SUCCESS);
  EXPECT_EQ(state.previous_table, reinterpret_cast<void *>(first));

  corvane::devicetree_restore(&state);
  EXPECT_EQ(table(), reinterpret_cast<void *>(first)) << "the first copy is current again";
  ASSERT_EQ(fw.live_pages().size(), 1u) << "only the second copy is freed";
  EXPECT_EQ(fw.live_pages()[0].addr, first);
  EXPECT_EQ(fw.FreePages(first, 1), EFI_SUCCESS);
}

TEST_F(DevicetreeInstall, RefusedRestoreKeepsTheCopy) {
  corvane::InstalledDevicetree state{};
  ASSERT_EQ(corvane::devicetree_install_from_memory(&state, blob), EFI_SUCCESS);
  fw.install_table_status = EFI_DEVICE_ERROR;
  corvane::devicetree_restore(&state);
  EXPECT_EQ(table(), reinterpret_cast<void *>(state.copy_address));
  EXPECT_EQ(fw.live_pages().size(), 1u);
  fw.install_table_status = EFI_SUCCESS;
  corvane::devicetree_restore(&state);
  EXPECT_TRUE(fw.live_pages().empty());
}

TEST_F(DevicetreeInstall, NothingInstalledNothingRestored) {
  corvane::InstalledDevicetree state{};
  corvane::devicetree_restore(&state);
  EXPECT_EQ(fw.install_table_calls, 0u);
}

TEST_F(DevicetreeInstall, EmptyBlobHalts) {
  expect_halt([] {
    corvane::InstalledDevicetree state{};
    (void)corvane::devicetree_install_from_memory(&state, {});
  });
  EXPECT_NE(console_utf8().find("Assertion 'dtb_buffer && dtb_length > 0' failed"), std::string::npos);
}

TEST_F(DevicetreeInstall, EmbeddedPrefersDtbauto) {
  std::vector<uint8_t> image(8192, 0);
  std::memcpy(image.data() + 0x1000, "DTB", 3);
  std::memcpy(image.data() + 0x1800, "AUTO", 4);
  EFI_LOADED_IMAGE_PROTOCOL li{};
  li.ImageBase = image.data();
  li.ImageSize = image.size();
  corvane::SectionExtent sections[corvane::UKI_SECTION_TABLE_SIZE] = {};

  corvane::InstalledDevicetree state{};
  corvane::install_embedded_devicetree(&li, sections, &state);
  EXPECT_EQ(state.page_count, 0u) << "neither section: nothing happens";

  sections[corvane::UKI_SECTION_DTB] = {3, 0x1000, 3, 0};
  sections[corvane::UKI_SECTION_DTBAUTO] = {4, 0x1800, 4, 0};
  corvane::install_embedded_devicetree(&li, sections, &state);
  ASSERT_NE(table(), nullptr);
  EXPECT_EQ(std::memcmp(table(), "AUTO", 4), 0);
  corvane::devicetree_restore(&state);

  sections[corvane::UKI_SECTION_DTBAUTO] = {};
  corvane::install_embedded_devicetree(&li, sections, &state);
  ASSERT_NE(table(), nullptr);
  EXPECT_EQ(std::memcmp(table(), "DTB", 3), 0);
  corvane::devicetree_restore(&state);

  fw.allocate_status = EFI_OUT_OF_RESOURCES;
  corvane::install_embedded_devicetree(&li, sections, &state);
  EXPECT_NE(console_utf8().find("Error loading embedded devicetree, ignoring: Out of resources"), std::string::npos)
      << console_utf8();
}

// Add-on devicetrees follow the embedded one in list order, each measured once installed:
// one that cannot be installed is skipped, a failed measurement ends the walk.
TEST_F(DevicetreeInstall, AddonDevicetrees) {
  fake::FakeMeasurement tpm;
  tpm.install_tcg2(fw);
  tpm.verdict = [](const fake::MeasuredEvent &e) {
    return e.description() == u"c.addon.efi" ? EFI_DEVICE_ERROR : EFI_SUCCESS;
  };
  char16_t names[4][12] = {u"a.addon.efi", u"b.addon.efi", u"c.addon.efi", u"d.addon.efi"};
  char blobs[4][2] = {{'A', 0}, {'B', 0}, {'C', 0}, {'D', 0}};
  corvane::NamedAddon addons[4];
  for (int i = 0; i < 4; i++) addons[i] = {names[i], blobs[i], 2};

  corvane::InstalledDevicetree state{};
  corvane::Measured parameters = corvane::MEASURED_NOTHING_YET;
  fw.fail_allocation = 2;  // b's copy
  corvane::install_addon_devicetrees(addons, 4, &state, &parameters);

  std::vector<std::u16string> measured;
  for (const auto &e : tpm.events) {
    EXPECT_EQ(e.pcr, 12u);
    EXPECT_EQ(e.tag_id(), corvane::EVENT_TAG_DEVICETREE_ADDON);
    measured.push_back(e.description());
  }
  EXPECT_EQ(measured, std::vector<std::u16string>{u"a.addon.efi"});
  EXPECT_EQ(parameters, corvane::MEASURED_ALL);
  // c was installed before its measurement failed; d never was.
  ASSERT_NE(table(), nullptr);
  EXPECT_EQ(std::memcmp(table(), "C", 2), 0);
  EXPECT_NE(console_utf8().find("Error loading addon devicetree, ignoring: Out of resources"), std::string::npos);
  EXPECT_NE(console_utf8().find("Unable to extend PCR 12 with DTB addon 'c.addon.efi': Device error"),
            std::string::npos)
      << console_utf8();

  // Restoring undoes the last installation only; a's copy stays the table (and stays
  // allocated, as the operating system would have received it).
  corvane::devicetree_restore(&state);
  ASSERT_NE(table(), nullptr);
  EXPECT_EQ(std::memcmp(table(), "A", 2), 0);
  EXPECT_EQ(fw.FreePages(reinterpret_cast<uintptr_t>(table()), 1), EFI_SUCCESS);
  EXPECT_EQ(fw.InstallConfigurationTable(&EFI_DTB_TABLE_GUID, nullptr), EFI_SUCCESS);
}

}  // namespace
