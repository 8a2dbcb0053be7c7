// Host checks of what the kernel proper computes for its report: the initrd digest,
// the text escaping, and the value each relocated slot must hold.
#include <openssl/sha.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reloc-check.h"
#include "report.h"
#include "sha256.h"

namespace kp {
namespace {

TEST(KernelProperSha256, MatchesOpenSslAroundBlockBoundaries) {
  std::vector<uint8_t> data(300);
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i * 7 + 3);
  // Lengths where the padding needs one or two final blocks.
  for (size_t len : {0, 1, 55, 56, 63, 64, 65, 119, 120, 128, 300}) {
    uint8_t ours[32], ref[32];
    sha256(data.data(), len, ours);
    SHA256(data.data(), len, ref);
    EXPECT_EQ(std::string(ours, ours + 32), std::string(ref, ref + 32)) << "length " << len;
  }
}

TEST(KernelProperReport, EscapesEverythingButPrintableAscii) {
  struct Case {
    uint8_t byte;
    const char* text;
  } cases[] = {{'a', "a"}, {' ', " "}, {'~', "~"}, {'"', "\""}, {'\\', "\\x5c"}, {'\n', "\\x0a"},
               {0x7f, "\\x7f"}, {0x80, "\\x80"}, {0xff, "\\xff"}, {0x1f, "\\x1f"}};
  for (const Case& c : cases) {
    char out[4];
    const size_t n = escape_byte(c.byte, out);
    EXPECT_EQ(std::string(out, n), c.text) << int{c.byte};
  }
}

TEST(KernelProperRelocCheck, ExpectedSlotValues) {
  const uint64_t link = kLinkVirt + 0x123458;
  struct Case {
    uint32_t kind;
    uint64_t delta;
    uint64_t expected;
  } cases[] = {
      {kRelocAbs64, 0, link},
      {kRelocAbs64, 0x3c000000, link + 0x3c000000},
      {kRelocAbs32S, 0, 0x81123458},
      {kRelocAbs32S, 0x200000, 0x81323458},
      {kRelocAbs32, 0, 0x01123458},
      {kRelocAbs32, 0x3c000000, 0x3d123458},
  };
  for (const Case& c : cases) EXPECT_EQ(expected_slot(c.kind, link, c.delta), c.expected) << c.kind << " " << c.delta;
}

}  // namespace
}  // namespace kp
