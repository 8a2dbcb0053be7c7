// UKIs are commonly assembled by adding payload sections to the stub with GNU objcopy. The
// result must keep every section of the stub and a consistent SizeOfImage. llvm-objcopy 14
// gives an added COFF section no address (and so a broken SizeOfImage) whatever the input,
// so it is only checked to copy the image faithfully.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "pe-view.h"
#include "tests/support/file-bytes.h"

namespace corvane::test {
namespace {

using support::read_file;

// Runs objcopy on the fixture stub, once adding a section and twice as a plain copy, then parses
// the result and compares it with the original. Stub sections must keep their addresses, sizes and
// bytes; entry point and relocation targets must stay the same, and SizeOfImage must fit the
// sections now present.
struct ObjcopyCase {
  const char *name;
  const char *tool;
  bool add_osrel;  // with --add-section .osrel and --change-section-vma
};

std::string hex(uint64_t v) {
  char text[32];
  std::snprintf(text, sizeof(text), "0x%llx", static_cast<unsigned long long>(v));
  return text;
}

TEST(Elf2PeObjcopy, AddingAPayloadSectionKeepsTheStubIntact) {
  const ObjcopyCase cases[] = {
      {"GNU objcopy adds .osrel", GNU_OBJCOPY, true},
      {"GNU objcopy copies", GNU_OBJCOPY, false},
      {"llvm-objcopy copies", LLVM_OBJCOPY, false},
  };
  std::vector<uint8_t> original_file = read_file(FIXTURE_EFI);
  PeView original;
  std::string error;
  ASSERT_TRUE(parse_pe(original_file, original, error)) << error;
  // SizeOfImage is the end of the last section rounded up to the section alignment, so it is the
  // first free aligned address for the added section.
  uint32_t osrel_rva = original.pe.OptionalHeader.SizeOfImage;

  std::string dir = ::testing::TempDir();
  std::string osrel = dir + "/elf2pe-osrel.txt";
  std::string osrel_text = "ID=corvane\nVERSION_ID=1\n";
  // The temporary stream closes the file at the end of this statement, so the text is on disk
  // before the tool reads it.
  std::ofstream(osrel) << osrel_text;

  for (const ObjcopyCase &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(std::string(c.tool), "") << "tool not found";
    // The cases share this output path; each result is read back before the next run overwrites
    // it.
    std::string out = dir + "/elf2pe-objcopy.efi";
    std::string command = c.tool;
    if (c.add_osrel) command += " --add-section .osrel=" + osrel + " --change-section-vma .osrel=" + hex(osrel_rva);
    command += std::string(" ") + FIXTURE_EFI + " " + out;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    std::vector<uint8_t> file = read_file(out);
    PeView view;
    ASSERT_TRUE(parse_pe(file, view, error)) << error;

    for (const PeSectionView &s : original.sections) {
      SCOPED_TRACE(s.name);
      const PeSectionView *kept = view.section(s.name);
      ASSERT_NE(kept, nullptr) << "section dropped";
      EXPECT_EQ(kept->header.VirtualAddress, s.header.VirtualAddress);
      EXPECT_EQ(kept->header.VirtualSize, s.header.VirtualSize);
      // Guards the comparison below from reading past the copied bytes. Only VirtualSize bytes
      // count, so the padding behind them may differ.
      ASSERT_GE(kept->raw.size(), s.header.VirtualSize);
      EXPECT_TRUE(std::equal(s.raw.begin(), s.raw.begin() + s.header.VirtualSize, kept->raw.begin()));
    }
    EXPECT_EQ(view.sections.size(), original.sections.size() + (c.add_osrel ? 1 : 0));
    if (c.add_osrel) {
      const PeSectionView *added = view.section(".osrel");
      ASSERT_NE(added, nullptr);
      EXPECT_EQ(added->header.VirtualAddress, osrel_rva);
      ASSERT_GE(added->raw.size(), osrel_text.size());
      EXPECT_EQ(std::string(reinterpret_cast<const char *>(added->raw.data()), osrel_text.size()), osrel_text);
    }

    // Takes the largest end and so does not depend on the order in which the tool lists the
    // sections.
    uint64_t end = 0;
    for (const PeSectionView &s : view.sections) {
      end = std::max<uint64_t>(end, uint64_t{s.header.VirtualAddress} + s.header.VirtualSize);
      EXPECT_FALSE((s.header.Characteristics & IMAGE_SCN_MEM_WRITE) && (s.header.Characteristics & IMAGE_SCN_MEM_EXECUTE))
          << s.name;
    }
    uint64_t alignment = view.pe.OptionalHeader.SectionAlignment;
    // Integer division rounds up to the alignment: an end of 0x7018 with 0x1000 gives 0x8000.
    EXPECT_EQ(view.pe.OptionalHeader.SizeOfImage, (end + alignment - 1) / alignment * alignment);
    EXPECT_EQ(view.pe.OptionalHeader.AddressOfEntryPoint, original.pe.OptionalHeader.AddressOfEntryPoint);
    EXPECT_EQ(view.dir64_targets, original.dir64_targets);
  }
}

}  // namespace
}  // namespace corvane::test
