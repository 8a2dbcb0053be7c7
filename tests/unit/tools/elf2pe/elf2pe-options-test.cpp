// elf2pe's header options: the image version, and images without base relocations (a
// kernel image started by our own loader must carry none).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "elf-image.h"
#include "pe-view.h"
#include "stub-pe.h"
#include "tiny-elf.h"

namespace {

using namespace corvane;
using corvane::test::TinyElf;

// Converts a small ELF file under different header options and checks the parsed PE for their
// effect. convert reads the ELF, sets the SBAT text and version and builds the image; on failure
// the tests look at the message in error.
const std::string SBAT = "sbat,1,SBAT Version,sbat,1,https://github.com/rhboot/shim/blob/main/SBAT.md\n";

// inputs is taken by value because its sbat and version are overwritten here; the caller's values
// for these two are ignored, while the other options pass through.
bool convert(const TinyElf &elf, elf2pe::StubPeInputs inputs, std::vector<uint8_t> &pe, std::string &error) {
  std::vector<uint8_t> bytes = elf.bytes();  // the reader's result points into these
  elf2pe::StaticPie pie;
  if (!elf2pe::read_static_pie(bytes, pie, error)) return false;
  inputs.sbat = std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(SBAT.data()), SBAT.size());
  inputs.version = "1.2.3";
  return elf2pe::build_stub_pe(pie, inputs, pe, error);
}

TEST(Elf2PeOptions, ImageVersionAndRelocations) {
  struct Row {
    const char *what;
    bool elf_has_relocations;
    uint16_t image_version;
    // What the row asks for; has_reloc below is what the image must then contain.
    bool base_relocations;
    bool converts;
    bool has_reloc;
  } rows[] = {
      {"default", true, 0, true, true, true},
      {"image version 3", true, 3, true, true, true},
      {"no relocations wanted, none present", false, 3, false, true, false},
      {"no relocations wanted, two present", true, 3, false, false, false},
  };
  for (const Row &r : rows) {
    std::vector<uint8_t> pe;
    std::string error;
    TinyElf elf;
    if (!r.elf_has_relocations) {
      elf.relas.clear();
      // The dynamic table describes the relocation entries, so it has to follow the change to
      // relas.
      elf.sync_dynamic();
    }
    bool ok = convert(elf, {{}, {}, r.image_version, r.base_relocations}, pe, error);
    EXPECT_EQ(ok, r.converts) << r.what << ": " << error;
    if (!ok) {
      EXPECT_FALSE(error.empty()) << r.what;
      continue;
    }
    test::PeView view;
    ASSERT_TRUE(test::parse_pe(pe, view, error)) << r.what << ": " << error;
    EXPECT_EQ(view.pe.OptionalHeader.MajorImageVersion, r.image_version) << r.what;
    EXPECT_EQ(view.section(".reloc") != nullptr, r.has_reloc) << r.what;
    // Section, data directory and the dynamic-base flag must agree: a flag without relocations
    // would promise a loader that the image can be moved.
    PeDataDirectory dir = view.pe.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_BASERELOC];
    EXPECT_EQ(dir.Size != 0, r.has_reloc) << r.what;
    EXPECT_EQ((view.pe.OptionalHeader.DllCharacteristics & IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE) != 0, r.has_reloc)
        << r.what;
  }
}

// With --virtual-covers-raw every section but .reloc has VirtualSize >= SizeOfRawData (a
// strict loader refuses raw data beyond VirtualSize); without it VirtualSize is exact.
TEST(Elf2PeOptions, VirtualCoversRaw) {
  for (bool covers : {false, true}) {
    std::vector<uint8_t> pe;
    std::string error;
    elf2pe::StubPeInputs inputs{};
    inputs.virtual_covers_raw = covers;
    ASSERT_TRUE(convert(TinyElf{}, inputs, pe, error)) << error;
    test::PeView view;
    ASSERT_TRUE(test::parse_pe(pe, view, error)) << error;
    bool some_shorter = false;
    for (const test::PeSectionView &s : view.sections) {
      if (s.name == ".reloc") {
        PeDataDirectory dir = view.pe.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_BASERELOC];
        // The directory size tells a loader where the relocation blocks end, so .reloc keeps its
        // exact size in both modes.
        EXPECT_EQ(s.header.VirtualSize, dir.Size) << "covers " << covers;
        continue;
      }
      if (covers) EXPECT_GE(s.header.VirtualSize, s.header.SizeOfRawData) << s.name;
      // Shows that the option makes a difference: the 76-byte SBAT text, for one, is shorter than
      // its raw data once that is padded to the file alignment.
      some_shorter |= s.header.VirtualSize < s.header.SizeOfRawData;
    }
    if (!covers) EXPECT_TRUE(some_shorter) << "the exact sizes are not file-aligned";
  }
}

}  // namespace
