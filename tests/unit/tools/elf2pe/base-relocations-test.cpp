// Grouping of base relocations into page blocks, read back by the test's own PE reader.
#include <gtest/gtest.h>

#include <cstring>

#include "base-relocations.h"
#include "fundamental/pe-format.h"

namespace corvane::test {
namespace {

// Builds relocation tables from lists of slot addresses and compares the decoded page blocks with
// the expected ones. blocks_of walks the raw bytes block by block, and the defaulted equality
// compares page, entry order and padding in one step.
struct Block {
  uint32_t page;
  std::vector<uint16_t> entries;  // raw entries, padding included
  bool operator==(const Block &) const = default;
};

std::vector<Block> blocks_of(const std::vector<uint8_t> &bytes) {
  std::vector<Block> blocks;
  size_t offset = 0;
  while (offset + sizeof(PeBaseRelocationBlock) <= bytes.size()) {
    PeBaseRelocationBlock header;
    std::memcpy(&header, bytes.data() + offset, sizeof(header));
    EXPECT_EQ(header.SizeOfBlock % 4, 0u);
    EXPECT_LE(offset + header.SizeOfBlock, bytes.size());
    // The expectations above record a failure but go on, so the loop has to stop here: a size of 0
    // would leave offset where it is for good, and a size too large would read past the buffer.
    if (header.SizeOfBlock < sizeof(header) || offset + header.SizeOfBlock > bytes.size()) break;
    Block b{header.VirtualAddress, {}};
    for (size_t e = sizeof(header); e < header.SizeOfBlock; e += 2) {
      uint16_t entry;
      std::memcpy(&entry, bytes.data() + offset + e, 2);
      b.entries.push_back(entry);
    }
    blocks.push_back(b);
    offset += header.SizeOfBlock;
  }
  EXPECT_EQ(offset, bytes.size());
  return blocks;
}

constexpr uint16_t dir64(uint16_t page_offset) { return pe_base_relocation_entry(IMAGE_REL_BASED_DIR64, page_offset); }

TEST(BaseRelocations, OneBlockPerPagePaddedToFourBytes) {
  // 0x2008 lies 8 bytes into page 0x2000. Its one entry after the 8-byte header makes 10 bytes, so
  // a zero entry pads the block to 12.
  struct Case {
    const char *name;
    std::vector<uint32_t> rvas;
    std::vector<Block> blocks;
  } cases[] = {
      {"none: one empty block", {}, {{0, {}}}},
      {"one slot, padded", {0x2008}, {{0x2000, {dir64(0x008), 0}}}},
      {"two slots, no padding", {0x2000, 0x2ff8}, {{0x2000, {dir64(0x000), dir64(0xff8)}}}},
      {"pages apart",
       {0x1010, 0x3000, 0x3008, 0x3010},
       {{0x1000, {dir64(0x010), 0}}, {0x3000, {dir64(0x000), dir64(0x008), dir64(0x010), 0}}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(blocks_of(elf2pe::build_base_relocations(c.rvas)), c.blocks);
  }
}

}  // namespace
}  // namespace corvane::test
