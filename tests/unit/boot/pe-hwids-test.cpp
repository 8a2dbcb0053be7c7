// Choosing .dtbauto and .efifw sections of the stub's own image: by the firmware's
// devicetree, or by the machine's hardware ids through .hwids.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boot/chid.h"
#include "boot/devicetree.h"
#include "boot/sections.h"
#include "efi/devicetree.h"
#include "tests/fakes/stub/firmware-test.h"
#include "tests/pe-builder/loaded-image.h"
#include "tests/unit/boot/fdt-builder.h"
#include "tests/unit/boot/hwids-builder.h"

namespace {

using namespace payload_test;
using pe_builder::Section;

Section section(std::string name, std::vector<uint8_t> data) { return Section{.name = std::move(name), .data = std::move(data)}; }

std::vector<uint8_t> efifw_blob(const std::string &id, uint32_t fwid_len_extra = 0) {
  std::vector<uint8_t> b(16, 0);
  auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = uint8_t(v >> (8 * i));
  };
  put(0, 0xfeeddead);
  put(4, 16);
  put(8, static_cast<uint32_t>(id.size() + 1 + fwid_len_extra));
  put(12, 4);
  b.insert(b.end(), id.begin(), id.end());
  b.insert(b.end(), 1 + fwid_len_extra, 0);
  b.insert(b.end(), {'F', 'W', '!', '!'});
  return b;
}

// Without an EDID the CHIDs 15-17 are all zero, so an entry with a zero CHID is this
// machine's (CHID 17, tried first).
const EFI_GUID THIS_MACHINE{};
const EFI_GUID OTHER_MACHINE{0x12345678, 0x1234, 0x5234, {0x80, 1, 2, 3, 4, 5, 6, 7}};

class PeHwids : public fake::FirmwareTest<> {
 protected:
  void SetUp() override {
    fake::FirmwareTest<>::SetUp();
    corvane::chid_smbios_cache_reset();
    corvane::log_max_level = corvane::LOG_DEBUG;
  }
  void TearDown() override {
    corvane::chid_smbios_cache_reset();
    fake::FirmwareTest<>::TearDown();
  }
  // Locates the sections of an image with .zorva, .dtb and the given extra sections.
  std::string locate(std::vector<Section> extra, corvane::UkiSection which) {
    std::vector<Section> all = {section(".text", {1}), section(".zorva", {'M', 'Z'}),
                                section(".dtb", fdt_with_compatible(std::string("plain\0", 6)))};
    all.insert(all.end(), extra.begin(), extra.end());
    pe_builder::Image img;
    img.sections = all;
    LoadedImage image(img);
    corvane::SectionExtent sections[corvane::UKI_SECTION_TABLE_SIZE] = {};
    EXPECT_EQ(corvane::find_sections(&image.protocol, 0, sections), EFI_SUCCESS);
    EXPECT_TRUE(corvane::section_present(sections[corvane::UKI_SECTION_DTB]));
    if (!corvane::section_present(sections[which])) return "<absent>";
    const uint8_t *p = image.memory.data() + sections[which].memory_offset;
    if (which == corvane::UKI_SECTION_EFIFW) return std::string(reinterpret_cast<const char *>(p) + 16);
    const char *compatible = corvane::devicetree_get_compatible(p);
    return compatible ? compatible : "<no compatible>";
  }
};

TEST_F(PeHwids, FirmwareDevicetreeChoosesTheDtbauto) {
  AlignedBlob firmware(fdt_with_compatible(std::string("acme,b\0", 7)));
  fw.set_configuration_table(EFI_DTB_TABLE_GUID, firmware.data);
  auto hwids = hwids_table({{1, THIS_MACHINE, "", "acme,a"}});
  EXPECT_EQ(locate({section(".dtbauto", fdt_with_compatible(std::string("acme,a\0", 7))),
                    section(".dtbauto", fdt_with_compatible(std::string("acme,b\0", 7))), section(".hwids", hwids)},
                   corvane::UKI_SECTION_DTBAUTO),
            "acme,b")
      << "the firmware's devicetree decides, not the hardware ids";
  EXPECT_EQ(locate({section(".dtbauto", fdt_with_compatible(std::string("acme,c\0", 7)))},
                   corvane::UKI_SECTION_DTBAUTO),
            "<absent>");
  fw.set_configuration_table(EFI_DTB_TABLE_GUID, nullptr);
}

TEST_F(PeHwids, HardwareIdsChooseTheDtbauto) {
  struct Row {
    const char *name;
    std::vector<HwidsRow> hwids;
    const char *expected;
    const char *message;
  } rows[] = {
      {"matching entry", {{1, OTHER_MACHINE, "", "acme,a"}, {1, THIS_MACHINE, "", "acme,b"}}, "acme,b", ""},
      {"no entry for this machine", {{1, OTHER_MACHINE, "", "acme,a"}}, "<absent>",
       "HWID matching failed, no DT blob will be selected: Not found"},
      {"firmware entry only", {{2, THIS_MACHINE, "", "acme,b"}}, "<absent>", "HWID matching failed"},
      {"entry of a third type", {{3, THIS_MACHINE, "", "acme,b"}}, "<absent>",
       "HWID matching failed, no DT blob will be selected: Unsupported"},
  };
  for (const Row &r : rows) {
    fw.clear_console();
    EXPECT_EQ(locate({section(".dtbauto", fdt_with_compatible(std::string("acme,a\0", 7))),
                      section(".dtbauto", fdt_with_compatible(std::string("acme,b\0", 7))),
                      section(".hwids", hwids_table(r.hwids))},
                     corvane::UKI_SECTION_DTBAUTO),
              r.expected)
        << r.name;
    EXPECT_NE(console_utf8().find(r.message), std::string::npos) << r.name << ": " << console_utf8();
  }
}

TEST_F(PeHwids, BadDtbautoIsReportedAndPassedOver) {
  EXPECT_EQ(locate({section(".dtbauto", std::vector<uint8_t>(64, 0)),
                    section(".dtbauto", fdt_with_compatible(std::string("acme,b\0", 7))),
                    section(".hwids", hwids_table({{1, THIS_MACHINE, "", "acme,b"}}))},
                   corvane::UKI_SECTION_DTBAUTO),
            "acme,b");
  EXPECT_NE(console_utf8().find("Found bad DT blob in PE section 3"), std::string::npos) << console_utf8();
}

TEST_F(PeHwids, WithoutHwidsOnlyAFirmwareDevicetreeChooses) {
  EXPECT_EQ(locate({section(".dtbauto", fdt_with_compatible(std::string("acme,a\0", 7)))},
                   corvane::UKI_SECTION_DTBAUTO),
            "<absent>");
}

TEST_F(PeHwids, HardwareIdsChooseTheFirmware) {
  auto hwids = hwids_table({{1, THIS_MACHINE, "", "acme,a"}, {2, THIS_MACHINE, "", "fw-b"}});
  EXPECT_EQ(locate({section(".efifw", efifw_blob("fw-a")), section(".efifw", efifw_blob("fw-b")),
                    section(".hwids", hwids)},
                   corvane::UKI_SECTION_EFIFW),
            "fw-b");
  // Both choices in one pass: the devicetree by the type-1 entry, the firmware by type 2.
  EXPECT_EQ(locate({section(".dtbauto", fdt_with_compatible(std::string("acme,a\0", 7))),
                    section(".efifw", efifw_blob("fw-b")), section(".hwids", hwids)},
                   corvane::UKI_SECTION_DTBAUTO),
            "acme,a");

  fw.clear_console();
  EXPECT_EQ(locate({section(".efifw", efifw_blob("fw-b", 1)), section(".hwids", hwids)}, corvane::UKI_SECTION_EFIFW),
            "<absent>");
  EXPECT_NE(console_utf8().find("Found bad efifw blob in PE section 3"), std::string::npos) << console_utf8();

  fw.clear_console();
  EXPECT_EQ(locate({section(".efifw", efifw_blob("fw-b")), section(".hwids", hwids_table({{1, THIS_MACHINE, "", "x"}}))},
                   corvane::UKI_SECTION_EFIFW),
            "<absent>");
  EXPECT_NE(console_utf8().find("No UEFI FW will be selected: Not found"), std::string::npos) << console_utf8();
}

}  // namespace
