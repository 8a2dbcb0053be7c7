// Number parsing: base detection, end pointers, overflow and size suffixes.
#include <gtest/gtest.h>

#include <string>

#include "kernel/boot/number-parse.h"

namespace zorva {
namespace {

TEST(SimpleStrtoull, BaseDetectionAndEnd) {
  struct Case {
    const char *text;
    unsigned base;
    uint64_t want;
    size_t end;  // offset of the first unread byte
  } cases[] = {
      {"0x", 0, 0, 1},  // no hex digit after the prefix: octal, stops at x
      {"0x1g", 16, 1, 3},
      {"0X1f", 0, 31, 4},
      {"0x", 16, 0, 2},  // an explicit base 16 skips the prefix unseen
      {"017", 0, 15, 3},
      {"019", 0, 1, 2},
      {"123abc", 10, 123, 3},
      {"ff", 16, 255, 2},
      {"FFz", 16, 255, 2},
      {"12", 8, 10, 2},
      {"", 0, 0, 0},
      {"-1", 0, 0, 0},
      {"18446744073709551616", 10, 0, 20},  // wraps modulo 2^64
      {"0x10", 10, 0, 1},
  };
  for (const auto &c : cases) {
    const char *end = nullptr;
    EXPECT_EQ(simple_strtoull(c.text, &end, c.base), c.want) << c.text;
    EXPECT_EQ(size_t(end - c.text), c.end) << c.text;
  }
  EXPECT_EQ(simple_strtoull("42", static_cast<const char **>(nullptr), 0), 42u);
}

TEST(Kstrtoull, ResultsAndErrors) {
  struct Case {
    const char *text;
    unsigned base;
    int want_rc;
    uint64_t want;
  } cases[] = {
      {"123\n", 10, 0, 123},
      {"123\n\n", 10, kErrInvalid, 0},
      {"", 10, kErrInvalid, 0},
      {"12a", 10, kErrInvalid, 0},
      {"18446744073709551615", 10, 0, ~0ull},
      {"18446744073709551616", 10, kErrRange, 0},
      {"99999999999999999999999", 10, kErrRange, 0},
      {"0xffffffffffffffff", 0, 0, ~0ull},
      {"0x10000000000000000", 0, kErrRange, 0},
      {"+0x10", 0, 0, 16},
      {"++1", 10, kErrInvalid, 0},
      {"0x", 0, kErrInvalid, 0},  // octal 0, then an x
      {"017", 0, 0, 15},
      {"\n", 10, kErrInvalid, 0},
      {"1 ", 10, kErrInvalid, 0},
      {"zz", 36, kErrInvalid, 0},  // only hexadecimal digits exist
  };
  for (const auto &c : cases) {
    uint64_t v = 0xdead;
    EXPECT_EQ(kstrtoull(c.text, c.base, &v), c.want_rc) << c.text;
    EXPECT_EQ(v, c.want_rc ? 0xdead : c.want) << c.text << ": result written only on success";
  }
}

TEST(Kstrtoull, LargeBasesStillDetectOverflow) {
  uint64_t v = 0;
  // 0x0fffffffffffffff in base 17 digits would slip past a check tuned for base 16.
  EXPECT_EQ(kstrtoull("ffffffffffffffffff", 17, &v), kErrRange);
}

TEST(Memparse, SuffixesAndSaturation) {
  struct Case {
    const char *text;
    uint64_t want;
    size_t end;
  } cases[] = {
      {"4k", 4096, 2},
      {"4K", 4096, 2},
      {"1G", 1ull << 30, 2},
      {"3m", 3ull << 20, 2},
      {"2T", 2ull << 40, 2},
      {"1p", 1ull << 50, 2},
      {"15E", 15ull << 60, 3},
      {"16E", ~0ull, 3},
      {"K", 0, 0},
      {"0x10M", 16ull << 20, 5},
      {"12", 12, 2},
      {"12x", 12, 2},
      {"0k", 0, 2},
  };
  for (const auto &c : cases) {
    const char *end = nullptr;
    EXPECT_EQ(memparse(c.text, &end), c.want) << c.text;
    EXPECT_EQ(size_t(end - c.text), c.end) << c.text;
  }
}

}  // namespace
}  // namespace zorva
