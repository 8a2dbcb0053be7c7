// Memory and byte-string routines, including the overlapping memcpy that warns.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "tests/fakes/zorva/fake-machine.h"
#include "kernel/boot/memory-ops.h"
#include "kernel/boot/string-ops.h"

namespace zorva {
namespace {

using test::FakeMachineTest;

// Compares the zorva routines with the standard library's or with literal results; the calls are
// qualified so that the library's functions of the same name are not taken. Buffers come from
// pattern, which counts up from 1, so the 64 bytes in use are distinct and non-zero and a
// misplaced byte shows. The overlapping memcpy needs the fake machine, because its warning goes
// out on the serial port.
std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> v(n);
  std::iota(v.begin(), v.end(), uint8_t(1));
  return v;
}

TEST(MemoryOps, CopyAndFillEveryLengthAndAlignment) {
  // Lengths up to 39 cover several 8-byte words with every remainder, and the source stays at
  // offset 3 while the destination moves, so their alignments differ in most rounds. The furthest
  // byte written is 45, inside the 64-byte buffer.
  for (size_t n = 0; n < 40; ++n)
    for (size_t off = 0; off < 8; ++off) {
      auto src = pattern(64);
      std::vector<uint8_t> dst(64, 0xee);
      EXPECT_EQ(zorva::memcpy(dst.data() + off, src.data() + 3, n), dst.data() + off);
      for (size_t i = 0; i < 64; ++i) {
        uint8_t want = (i >= off && i < off + n) ? src[3 + i - off] : 0xee;
        ASSERT_EQ(dst[i], want) << "n " << n << " off " << off << " at " << i;
      }
      std::vector<uint8_t> fill(64, 0);
      zorva::memset(fill.data() + off, 0x1a5, n);  // only the low byte counts
      for (size_t i = 0; i < 64; ++i) ASSERT_EQ(fill[i], (i >= off && i < off + n) ? 0xa5 : 0) << i;
    }
}

TEST(MemoryOps, MemmoveHandlesBothOverlaps) {
  // A positive shift must be copied from the end backwards, a negative one forwards, or source
  // bytes are overwritten before they are read. The extremes touch bytes 15 to 62 of 64.
  for (int shift : {-5, -1, 1, 5, 13}) {
    auto buf = pattern(64);
    auto want = buf;
    std::memmove(want.data() + 20 + shift, want.data() + 20, 30);
    zorva::memmove(buf.data() + 20 + shift, buf.data() + 20, 30);
    EXPECT_EQ(buf, want) << "shift " << shift;
  }
}

TEST(MemoryOps, MemcmpAnswersEqualityOnly) {
  const uint8_t a[] = {1, 2, 3}, b[] = {1, 2, 4};
  // The result is 1 whichever side is larger, so callers can't sort by it.
  EXPECT_EQ(zorva::memcmp(a, b, 3), 1);
  EXPECT_EQ(zorva::memcmp(b, a, 3), 1);
  EXPECT_EQ(zorva::memcmp(a, b, 2), 0);
  EXPECT_EQ(zorva::memcmp(a, b, 0), 0);
}

class OverlappingMemcpy : public FakeMachineTest {};

TEST_F(OverlappingMemcpy, WarnsAndMovesTheBytes) {
  // Indexing creates the UART entry, so the port exists before the warning is sent to it.
  machine.uarts[0x3f8];
  early_serial_base = 0x3f8;
  auto buf = pattern(64);
  auto want = buf;
  std::memmove(want.data() + 4, want.data(), 40);
  zorva::memcpy(buf.data() + 4, buf.data(), 40);
  EXPECT_EQ(buf, want);
  EXPECT_EQ(machine.uarts[0x3f8].sent, "\r\n\r\nAvoiding potentially unsafe overlapping memcpy()!\r\n\r\n");

  // Destination below the source: an ordinary forward copy, no warning.
  machine.uarts[0x3f8].sent.clear();
  zorva::memcpy(buf.data(), buf.data() + 4, 40);
  EXPECT_EQ(machine.uarts[0x3f8].sent, "");
}

TEST(StringOps, LengthsAndComparisons) {
  EXPECT_EQ(zorva::strlen(""), 0u);
  EXPECT_EQ(zorva::strlen("abc"), 3u);
  EXPECT_EQ(zorva::strnlen("abc", 2), 2u);
  EXPECT_EQ(zorva::strnlen("abc", 9), 3u);

  // The two comparisons report differently: strcmp gives the difference of the bytes, strncmp just
  // its sign. For "ab" against "abc", the terminator meets 'c', which gives -99 and -1.
  struct Case {
    const char *a, *b;
    size_t n;
    int want_cmp, want_ncmp;
  } cases[] = {
      {"abc", "abc", 5, 0, 0},
      {"abc", "abd", 5, 'c' - 'd', -1},
      {"abd", "abc", 5, 1, 1},
      {"ab", "abc", 5, -'c', -1},
      {"abc", "abd", 2, 'c' - 'd', 0},
      {"\xff", "\x01", 1, 0xff - 1, 1},  // bytes compare unsigned
  };
  for (const auto &c : cases) {
    EXPECT_EQ(zorva::strcmp(c.a, c.b), c.want_cmp) << c.a << " " << c.b;
    EXPECT_EQ(zorva::strncmp(c.a, c.b, c.n), c.want_ncmp) << c.a << " " << c.b;
  }
}

TEST(StringOps, Searches) {
  const char *h = "nochunk,novamap";
  EXPECT_EQ(zorva::strstr(h, "novamap"), h + 8);
  EXPECT_EQ(zorva::strstr(h, ""), h);
  EXPECT_EQ(zorva::strstr(h, "novamapx"), nullptr);
  EXPECT_EQ(zorva::strstr("", "a"), nullptr);
  EXPECT_EQ(zorva::strchr(h, ','), h + 7);
  EXPECT_EQ(zorva::strchr(h, 0), h + 15);
  EXPECT_EQ(zorva::strchr(h, 'z'), nullptr);
}

}  // namespace
}  // namespace zorva
