// The kernel image's own payload (the build's kernel proper, its relocation lists and
// constants, gzip'd as the image carries them): unpacked at the link address and at a
// shifted one, every listed slot moves by exactly the shift and nothing else changes.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include "tests/support/file-bytes.h"
#include "tests/unit/kernel/boot/decompressor-fixture.h"

namespace zorva::test {
namespace {

using support::read_file;

std::map<std::string, uint64_t> read_constants(const std::string &path) {
  std::map<std::string, uint64_t> m;
  std::ifstream f(path);
  std::string line;
  while (std::getline(f, line)) {
    auto eq = line.find('=');
    if (eq != std::string::npos) m[line.substr(0, eq)] = std::stoull(line.substr(eq + 1), nullptr, 16);
  }
  return m;
}

TEST_F(DecompressorTest, TheBuildsPayloadRelocatesEveryListedSlot) {
  const std::string dir = CORVANE_PAYLOAD_DIR;
  std::vector<uint8_t> member = read_file(dir + "/payload.gz");
  std::vector<uint8_t> payload = read_file(dir + "/payload.bin");
  auto k = read_constants(dir + "/constants.txt");
  if (member.empty() || payload.empty() || k.empty()) GTEST_SKIP() << "no kernel image payload in " << dir;
  ASSERT_EQ(payload.size(), k["output_len"]);

  use_gzip(member, k["output_len"], k["kernel_total_size"], k["reloc_bound"]);
  const uint64_t entry = unpack(LOAD_PHYSICAL_ADDR);
  ASSERT_NE(entry, UNPACK_FAILED);
  const std::vector<uint8_t> at_link = mem.out;

  // The lists, read forwards from the payload the tool wrote.
  std::vector<uint32_t> w64, w32;
  size_t pos = payload.size();
  for (auto *list : {&w32, &w64}) {
    for (;;) {
      ASSERT_GE(pos, 4u);
      pos -= 4;
      uint32_t w = get32(payload.data() + pos);
      if (w == 0) break;
      list->push_back(w);
    }
  }
  ASSERT_FALSE(w64.empty() && w32.empty()) << "the kernel proper has no relocations to check";

  const uint64_t delta = 0x2400000;  // 36 MiB: a 2 MiB multiple
  use_gzip(member, k["output_len"], k["kernel_total_size"], k["reloc_bound"]);
  ASSERT_EQ(unpack(LOAD_PHYSICAL_ADDR + delta), entry);

  std::set<uint64_t> slot_bytes;
  for (uint32_t w : w64) {
    uint64_t off = static_cast<uint64_t>(reloc_entry_offset(w));
    EXPECT_EQ(get64(placed(off)), get64(at_link.data() + off) + delta) << std::hex << off;
    for (int i = 0; i < 8; ++i) slot_bytes.insert(off + i);
  }
  for (uint32_t w : w32) {
    uint64_t off = static_cast<uint64_t>(reloc_entry_offset(w));
    EXPECT_EQ(get32(placed(off)), static_cast<uint32_t>(get32(at_link.data() + off) + delta)) << std::hex << off;
    for (int i = 0; i < 4; ++i) slot_bytes.insert(off + i);
  }
  size_t other_changes = 0;
  for (uint64_t i = 0; i < k["reloc_bound"]; ++i)
    if (!slot_bytes.count(i) && mem.out[i] != at_link[i]) ++other_changes;
  EXPECT_EQ(other_changes, 0u);
}

}  // namespace
}  // namespace zorva::test
