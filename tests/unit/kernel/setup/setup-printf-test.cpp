// The setup's formatter: the conversions and flags it knows, what it does with the rest,
// and that it never writes past its buffer.
#include <gtest/gtest.h>

#include <string>

#include "kernel/setup/setup-printf.h"
#include "tests/fakes/zorva/fake-bios.h"

namespace zorva::setup::test {
namespace {

// The cases pass their formats through here, unchecked, on purpose: some are malformed.
#pragma clang diagnostic ignored "-Wformat-security"
#pragma clang diagnostic ignored "-Wformat-nonliteral"

template <typename... Args>
std::string fmt(const char *f, Args... args) {
  char buf[128];
  setup_sprintf(buf, sizeof(buf), f, args...);
  return buf;
}

TEST(SetupPrintf, Conversions) {
  EXPECT_EQ(fmt("%d %i %u", -42, 7, 0xffffffffu), "-42 7 4294967295");
  EXPECT_EQ(fmt("%x %X %o", 0xbeefu, 0xbeefu, 8u), "beef BEEF 10");
  EXPECT_EQ(fmt("%#x %#X %#o", 0x1fu, 0x1fu, 8u), "0x1f 0X1F 010");
  EXPECT_EQ(fmt("%5d|%-5d|%05d", 42, 42, -42), "   42|42   |-0042");
  EXPECT_EQ(fmt("%+d % d %+d", 5, 5, -5), "+5  5 -5");
  EXPECT_EQ(fmt("%.3d %.0d %8.3x", 7, 0, 0xau), "007 0      00a");
  EXPECT_EQ(fmt("%*d|%*d|%.*d", 4, 1, -4, 1, -2, 3), "   1|1   |3");
  EXPECT_EQ(fmt("%-05d|", 3), "3    |");
  EXPECT_EQ(fmt("%hd %hu %hx", 0x1ffff, 0x1ffff, 0x12345), "-1 65535 2345");
  EXPECT_EQ(fmt("%ld %Lx", -1L, 0xabcu), "-1 abc");
  EXPECT_EQ(fmt("%c%3c%-3c|", 'a', 'b', 'c'), "a  bc  |");
  EXPECT_EQ(fmt("%s|%.2s|%5s|%-5s|", "abc", "abc", "ab", "ab"), "abc|ab|   ab|ab   |");
  EXPECT_EQ(fmt("%p", reinterpret_cast<void *>(0x1234)), "00001234");
  EXPECT_EQ(fmt("%10p|", reinterpret_cast<void *>(0xabc)), "       ABC|");
  EXPECT_EQ(fmt("100%%"), "100%");
  EXPECT_EQ(fmt("%y %"), "%y %");
}

TEST(SetupPrintf, CountsWithN) {
  char buf[32];
  int at = -1;
  setup_sprintf(buf, sizeof(buf), "abc%nde", &at);
  EXPECT_EQ(at, 3);
  EXPECT_STREQ(buf, "abcde");
}

TEST(SetupPrintf, StopsAtTheEndOfItsBuffer) {
  char buf[16];
  memset(buf, 'X', sizeof(buf));
  EXPECT_EQ(setup_sprintf(buf, 8, "%s-%d", "abcdef", 12345), 7);
  EXPECT_STREQ(buf, "abcdef-");
  EXPECT_EQ(buf[8], 'X');
  EXPECT_EQ(setup_sprintf(buf, 1, "%d", 5), 0);
  EXPECT_EQ(buf[0], '\0');
}

class SetupPrintTest : public FakeBiosTest {};

TEST_F(SetupPrintTest, PrintsThroughTheTeletypeWithCarriageReturns) {
  std::string long_line(2000, 'y');
  EXPECT_EQ(setup_printf("%d\n", 1), 2);
  EXPECT_EQ(bios.screen, "1\r\n");
  // The 1 KiB buffer holds what fits of a longer text.
  bios.screen.clear();
  EXPECT_EQ(setup_printf("%s", long_line.c_str()), 1023);
  EXPECT_EQ(bios.screen, std::string(1023, 'y'));
}

}  // namespace
}  // namespace zorva::setup::test
