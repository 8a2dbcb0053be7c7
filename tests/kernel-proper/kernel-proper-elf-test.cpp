// The built kernel proper as the kernel image's build sees it: its link map, its
// segments and the relocation lists the extractor derives from it.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kernel-elf.h"
#include "reloc-lists.h"

namespace zorva::relocs {
namespace {

std::vector<uint8_t> read_kernel() {
  std::ifstream f(KERNEL_PROPER_ELF, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

TEST(KernelProperElf, LinkMapAndSegments) {
  const std::vector<uint8_t> bytes = read_kernel();
  ElfFile elf;
  std::string error;
  ASSERT_TRUE(parse_elf(bytes, elf, error)) << error;

  std::vector<ProgramHeader> loads;
  for (const ProgramHeader& p : elf.segments)
    if (p.type == PT_LOAD) loads.push_back(p);
  ASSERT_FALSE(loads.empty());
  EXPECT_EQ(loads[0].paddr, 0x1000000u);
  EXPECT_EQ(loads[0].vaddr, 0xffffffff81000000u);
  EXPECT_TRUE(loads[0].flags & PF_X);
  for (const ProgramHeader& p : loads) {
    EXPECT_EQ(p.align % 0x200000, 0u) << std::hex << p.vaddr;
    EXPECT_EQ(p.vaddr - p.paddr, 0xffffffff80000000u) << std::hex << p.vaddr;
  }
  // The entry is the physical address of the head, at the very start of the code.
  EXPECT_EQ(elf.header.entry, 0x1000000u);

  const std::string release = KERNEL_RELEASE;
  EXPECT_NE(std::search(bytes.begin(), bytes.end(), release.begin(), release.end()), bytes.end());
}

TEST(KernelProperElf, ExtractorListsAndConstants) {
  const std::vector<uint8_t> bytes = read_kernel();
  Extraction ex;
  std::string error;
  ASSERT_TRUE(extract_relocations(bytes, ex, error)) << error;
  EXPECT_FALSE(ex.words64.empty());
  EXPECT_FALSE(ex.words32.empty());
  const BuildConstants& c = ex.constants;
  for (const auto* list : {&ex.words64, &ex.words32}) {
    for (uint32_t w : *list) {
      EXPECT_GE(w, 0x81000000u);
      EXPECT_LT(w - 0x81000000u, c.reloc_bound);
    }
  }
  EXPECT_GT(c.kernel_text_size, 0u);
  EXPECT_GT(c.init_text_offset, 0u);  // start-up code is its own range
  EXPECT_GT(c.init_text_size, 0u);
  EXPECT_LE(c.reloc_bound, c.kernel_total_size);
  EXPECT_EQ(c.output_len, ex.lists_offset + 4 * (2 + ex.words64.size() + ex.words32.size()));
  EXPECT_EQ(build_payload(bytes, ex).size(), c.output_len);
}

}  // namespace
}  // namespace zorva::relocs
