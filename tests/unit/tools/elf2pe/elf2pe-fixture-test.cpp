// The fixture stub, linked with the stub's linker script and converted by the build, read
// back as a firmware loader and signing tools would read it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <string_view>

#include "pe-view.h"
#include "tests/support/file-bytes.h"

namespace corvane::test {
namespace {

using support::read_file;

// Reads the converted fixture from disk, parses it into view_ and checks that headers, sections
// and base relocations agree with one another. SetUp runs again for every test, and an ASSERT that
// fails there keeps the test body from running, so the bodies can rely on a parsed image. The
// image is based at address 0, which lets the relocation test compare the pointers stored in slots
// directly with section addresses.
class FixtureImage : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = read_file(FIXTURE_EFI);
    ASSERT_FALSE(file_.empty());
    std::string error;
    ASSERT_TRUE(parse_pe(file_, view_, error)) << error;
  }
  const PeOptionalHeader64 &opt() const { return view_.pe.OptionalHeader; }

  std::vector<uint8_t> file_;
  PeView view_;
};

TEST_F(FixtureImage, HeadersDescribeAnX64EfiApplication) {
  EXPECT_EQ(view_.dos.e_lfanew % 8, 0u);
  EXPECT_EQ(view_.pe.FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
  EXPECT_EQ(view_.pe.FileHeader.SizeOfOptionalHeader, sizeof(PeOptionalHeader64));
  EXPECT_TRUE(view_.pe.FileHeader.Characteristics & IMAGE_FILE_EXECUTABLE_IMAGE);
  // The stripped flag would tell a loader that the image cannot be moved, and an image based at 0
  // is in practice loaded elsewhere.
  EXPECT_FALSE(view_.pe.FileHeader.Characteristics & IMAGE_FILE_RELOCS_STRIPPED);
  EXPECT_EQ(opt().Magic, IMAGE_NT_OPTIONAL_HDR64_MAGIC);
  EXPECT_EQ(opt().Subsystem, IMAGE_SUBSYSTEM_EFI_APPLICATION);
  EXPECT_EQ(opt().SectionAlignment, 0x1000u);
  EXPECT_EQ(opt().FileAlignment, 0x200u);
  EXPECT_EQ(opt().ImageBase, 0u);
  EXPECT_EQ(opt().NumberOfRvaAndSizes, IMAGE_NUMBEROF_DIRECTORY_ENTRIES);
  EXPECT_EQ(opt().DllCharacteristics & IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE, IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE);
  EXPECT_EQ(opt().DllCharacteristics & IMAGE_DLLCHARACTERISTICS_NX_COMPAT, IMAGE_DLLCHARACTERISTICS_NX_COMPAT);
  // The headers are one file-aligned block in front of the first section's bytes.
  EXPECT_EQ(opt().SizeOfHeaders % opt().FileAlignment, 0u);
  EXPECT_GE(opt().SizeOfHeaders, view_.headers_end);
  ASSERT_FALSE(view_.sections.empty());
  // The first section has to start behind the headers twice over, in memory and in the file.
  EXPECT_LE(opt().SizeOfHeaders, view_.sections.front().header.VirtualAddress);
  EXPECT_LE(opt().SizeOfHeaders, view_.sections.front().header.PointerToRawData);
}

TEST_F(FixtureImage, SectionTableFollowsTheSegments) {
  std::vector<std::string> names;
  for (const PeSectionView &s : view_.sections) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{".text", ".rodata", ".data", ".sbat", ".cvmagic", ".reloc"}));

  struct Expect {
    const char *name;
    uint32_t characteristics;
  } expected[] = {
      {".text", IMAGE_SCN_CNT_CODE | IMAGE_SCN_MEM_EXECUTE | IMAGE_SCN_MEM_READ},
      {".rodata", IMAGE_SCN_CNT_INITIALIZED_DATA | IMAGE_SCN_MEM_READ},
      {".data", IMAGE_SCN_CNT_INITIALIZED_DATA | IMAGE_SCN_MEM_READ | IMAGE_SCN_MEM_WRITE},
      {".sbat", IMAGE_SCN_CNT_INITIALIZED_DATA | IMAGE_SCN_MEM_READ},
      {".cvmagic", IMAGE_SCN_CNT_INITIALIZED_DATA | IMAGE_SCN_MEM_READ},
      {".reloc", IMAGE_SCN_CNT_INITIALIZED_DATA | IMAGE_SCN_MEM_READ | IMAGE_SCN_MEM_DISCARDABLE},
  };
  for (const Expect &e : expected) {
    const PeSectionView *s = view_.section(e.name);
    ASSERT_NE(s, nullptr) << e.name;
    // Compares the whole flag word, so a surplus permission, such as write on .rodata, fails as
    // well as a missing one.
    EXPECT_EQ(s->header.Characteristics, e.characteristics) << e.name;
  }
}

TEST_F(FixtureImage, EverySectionIsAlignedAndCarriesItsBytes) {
  // Two running ends, one for memory and one for the file. Both start behind the headers, and each
  // section must begin at or after both, which proves that sections ascend and do not overlap in
  // either layout.
  uint64_t previous_end = opt().SizeOfHeaders;
  uint64_t file_end = opt().SizeOfHeaders;
  for (const PeSectionView &s : view_.sections) {
    SCOPED_TRACE(s.name);
    const PeSectionHeader &h = s.header;
    bool writable = h.Characteristics & IMAGE_SCN_MEM_WRITE;
    bool executable = h.Characteristics & IMAGE_SCN_MEM_EXECUTE;
    EXPECT_FALSE(writable && executable);
    EXPECT_GT(h.VirtualSize, 0u);
    // objcopy drops a section without file bytes: all of VirtualSize must be in the file.
    EXPECT_GE(h.SizeOfRawData, h.VirtualSize);
    EXPECT_EQ(h.VirtualAddress % opt().SectionAlignment, 0u);
    EXPECT_EQ(h.SizeOfRawData % opt().FileAlignment, 0u);
    EXPECT_EQ(h.PointerToRawData % opt().FileAlignment, 0u);
    EXPECT_GE(h.VirtualAddress, previous_end);
    EXPECT_GE(h.PointerToRawData, file_end);
    // Widened before the addition, since a 32-bit sum near 4 GiB would wrap to a small number and
    // pass.
    EXPECT_LE(uint64_t{h.VirtualAddress} + h.VirtualSize, opt().SizeOfImage);
    previous_end = uint64_t{h.VirtualAddress} + h.VirtualSize;
    file_end = uint64_t{h.PointerToRawData} + h.SizeOfRawData;
  }
  // No bytes may follow the last section's raw data.
  EXPECT_EQ(file_end, file_.size());
  // Rounds the end of the last section up to a 4 KiB page: 0x6234 becomes 0x7000.
  EXPECT_EQ(opt().SizeOfImage, (previous_end + 0xfff) & ~uint64_t{0xfff});
}

TEST_F(FixtureImage, EntryPointIsInText) {
  const PeSectionView *text = view_.section(".text");
  ASSERT_NE(text, nullptr);
  EXPECT_GE(opt().AddressOfEntryPoint, text->header.VirtualAddress);
  EXPECT_LT(opt().AddressOfEntryPoint, text->header.VirtualAddress + text->header.VirtualSize);
  EXPECT_EQ(opt().BaseOfCode, text->header.VirtualAddress);
}

TEST_F(FixtureImage, ZeroInitialisedDataIsWrittenOutInsideData) {
  const PeSectionView *data = view_.section(".data");
  ASSERT_NE(data, nullptr);
  // fixture_scratch alone is three pages.
  EXPECT_GE(data->header.VirtualSize, 3u * 4096);
  EXPECT_EQ(view_.section(".bss"), nullptr);
}

TEST_F(FixtureImage, SbatAndCvmagicHoldTheirTexts) {
  const PeSectionView *sbat = view_.section(".sbat");
  ASSERT_NE(sbat, nullptr);
  std::vector<uint8_t> csv = read_file(FIXTURE_SBAT);
  // VirtualSize is the exact text length, while the raw data is padded to the file alignment, so
  // the comparison covers just the bytes of csv.
  ASSERT_EQ(sbat->header.VirtualSize, csv.size());
  EXPECT_TRUE(std::equal(csv.begin(), csv.end(), sbat->raw.begin()));

  const PeSectionView *magic = view_.section(".cvmagic");
  ASSERT_NE(magic, nullptr);
  std::string line = "#### LoaderInfo: corvane-stub 0.0.0-test ####";
  // The section's size counts the closing NUL, and the string built below takes an explicit
  // length, so the NUL is compared too.
  line.push_back('\0');
  ASSERT_EQ(magic->header.VirtualSize, line.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(magic->raw.data()), line.size()), line);
}

TEST_F(FixtureImage, EveryBaseRelocationTargetsAnImageSlotHoldingAnImageAddress) {
  const PeSectionView *reloc = view_.section(".reloc");
  ASSERT_NE(reloc, nullptr);
  const PeDataDirectory &dir = opt().DataDirectory[IMAGE_DIRECTORY_ENTRY_BASERELOC];
  EXPECT_EQ(dir.VirtualAddress, reloc->header.VirtualAddress);
  // A loader walks relocation blocks up to this size, so it must be the exact one and not the
  // padded raw size.
  EXPECT_EQ(dir.Size, reloc->header.VirtualSize);
  ASSERT_FALSE(view_.dir64_targets.empty());

  std::set<uint32_t> seen;
  std::set<uint64_t> values;
  for (uint32_t rva : view_.dir64_targets) {
    SCOPED_TRACE(rva);
    // insert reports false for an address already present. A slot listed twice would have the load
    // offset added twice and end up with a wrong pointer.
    EXPECT_TRUE(seen.insert(rva).second) << "relocated twice";
    const PeSectionView *s = view_.section_at(rva, 8);
    ASSERT_NE(s, nullptr) << "target outside every section";
    EXPECT_NE(s->name, ".reloc");
    EXPECT_LE(rva - s->header.VirtualAddress + 8, s->raw.size()) << "slot not in the file";
    std::optional<uint64_t> value = view_.read_u64(rva);
    ASSERT_TRUE(value);
    // A pointer may point one past an object, so the end of the image is allowed.
    EXPECT_GE(*value, opt().SizeOfHeaders);
    EXPECT_LE(*value, opt().SizeOfImage);
    values.insert(*value);
  }

  // fixture_names: a relocated slot holds the address of each string.
  const PeSectionView *rodata = view_.section(".rodata");
  ASSERT_NE(rodata, nullptr);
  std::string_view bytes(reinterpret_cast<const char *>(rodata->raw.data()), rodata->header.VirtualSize);
  for (const char *name : {"corvane-fixture-alpha", "corvane-fixture-beta", "corvane-fixture-gamma"}) {
    // The length includes the NUL, so a longer string that merely starts with the name does not
    // match.
    size_t at = bytes.find(std::string_view(name, std::strlen(name) + 1));
    ASSERT_NE(at, std::string_view::npos) << name;
    // Offset within .rodata plus the section's address is the string's address in the image, and
    // one of the slot values collected above must equal it.
    EXPECT_TRUE(values.count(rodata->header.VirtualAddress + at)) << name << " has no relocated pointer";
  }
  // fixture_entry points at the entry point.
  EXPECT_TRUE(values.count(opt().AddressOfEntryPoint));
}

}  // namespace
}  // namespace corvane::test
