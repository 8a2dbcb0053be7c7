// The printf engine: conversions, fault paths and buffer growth.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "boot/printf.h"
#include "tests/fakes/stub/firmware-test.h"

using corvane::xasprintf;

namespace {

char16_t *with_status(EFI_STATUS status, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  char16_t *s = corvane::printf_internal(status, format, ap, true);
  va_end(ap);
  return s;
}

struct Row {
  const char *call;
  std::function<char16_t *()> format;
  std::u16string expected;
};
#define ROW(expected, ...) Row{#__VA_ARGS__, [] { return xasprintf(__VA_ARGS__); }, expected}
#define STATUS_ROW(expected, status, format) Row{#status " " format, [] { return with_status(status, format); }, expected}

class PrintfTest : public fake::FirmwareTest<> {
 protected:
  std::u16string take(char16_t *s) {
    std::u16string r(s);
    corvane::free(s);
    return r;
  }
};

TEST_F(PrintfTest, Conversions) {
  const Row rows[] = {
      // "%m": warnings, errors, and values outside both tables.
      STATUS_ROW(u"Success", EFI_SUCCESS, "%m"),
      STATUS_ROW(u"Buffer too small", EFI_BUFFER_TOO_SMALL, "%m"),
      STATUS_ROW(u"Buffer too small", EFI_WARN_BUFFER_TOO_SMALL, "%m"),
      STATUS_ROW(u"Reset required", EFI_WARN_RESET_REQUIRED, "%m"),
      STATUS_ROW(u"Reserved (29)", efi_error_code(29), "%m"),
      STATUS_ROW(u"HTTP error", EFI_HTTP_ERROR, "%m"),
      STATUS_ROW(u"0x8000000000000024", efi_error_code(36), "%m"),
      STATUS_ROW(u"0x8", 8, "%m"),
      STATUS_ROW(u"Success   |", EFI_SUCCESS, "%-10m|"),
      STATUS_ROW(u"   Success", EFI_SUCCESS, "%10m"),
      STATUS_ROW(u"  0x8", 8, "%5m"),
      STATUS_ROW(u"Not found: Not found", EFI_NOT_FOUND, "%m: %m"),

      // Precision 0 with the value 0 prints nothing, not even a width's blanks.
      ROW(u"[]", "[%.0d]", 0),
      ROW(u"[]", "[%5.0d]", 0),
      ROW(u"[]", "[%.0x]", 0u),
      ROW(u"[]", "[%.*u]", 0, 0u),
      ROW(u"0", "%d", 0),
      ROW(u"[    0]", "[%5.d]", 0),  // "." without digits leaves the precision unset

      // Flags.
      ROW(u"00042", "%-05d", 42),  // zero fill wins over left alignment
      ROW(u"00000005", "%08.3d", 5),
      ROW(u"   ab", "%05s", "ab"),
      ROW(u"+5", "%+u", 5u),
      ROW(u" 5", "% d", 5),
      ROW(u" 5", "%+ d", 5),  // the later of "+" and " " wins
      ROW(u"+5", "% +d", 5),
      ROW(u"-5", "%+d", -5),
      ROW(u"0xff", "%#x", 255u),
      ROW(u"0XFF", "%#X", 255u),
      ROW(u"0x000ff", "%#07x", 255u),
      ROW(u"  -005", "%6.3d", -5),
      ROW(u"42   |", "%-5d|", 42),

      // Pointers.
      ROW(u"0x1000", "%p", reinterpret_cast<void *>(0x1000)),
      ROW(u"(null)", "%p", static_cast<void *>(nullptr)),
      ROW(u"  (null)", "%8p", static_cast<void *>(nullptr)),

      // Sizes and extremes.
      ROW(u"-9223372036854775808", "%lld", INT64_MIN),
      ROW(u"9223372036854775807", "%ld", INT64_MAX),
      ROW(u"18446744073709551615", "%lu", UINT64_MAX),
      ROW(u"ffffffffffffffff", "%llx", UINT64_MAX),
      ROW(u"-2147483648", "%d", INT32_MIN),
      ROW(u"4294967295", "%u", -1),
      ROW(u"1099511627776", "%zu", size_t(1) << 40),
      ROW(u"-3", "%i", -3),
      ROW(u"DEADBEEF", "%X", 0xdeadbeefu),

      // Short sizes: unsigned conversions keep the low bits, zero-extended.
      ROW(u"128", "%hhu", static_cast<char>(0x80)),
      ROW(u"ff", "%hhx", static_cast<char>(-1)),
      ROW(u"44", "%hhu", 300),
      ROW(u"9029", "%hu", 0x12345),
      ROW(u"-5", "%hhd", -5),
      // Widths and precisions from "*".
      ROW(u"7   |", "%*d|", -4, 7),
      ROW(u"   7", "%*d", 4, 7),
      ROW(u"hello", "%.*s", -1, "hello"),
      ROW(u"he", "%.*s", 2, "hello"),
      ROW(u"  he", "%*.*s", 4, 2, "hello"),

      // Text.
      ROW(u"    %", "%5%"),
      ROW(u"100%", "100%%"),
      ROW(u"\u263A", "%c", 0x263A),
      ROW(u"a  |", "%-3c|", 'a'),
      ROW(u"a\r\nb", "a\nb"),
      ROW(u"\r\n\r\n", "\n\n"),
      ROW(u"(null)", "%s", static_cast<const char *>(nullptr)),
      ROW(u"(nu", "%.3s", static_cast<const char *>(nullptr)),
      ROW(u"(null)", "%ls", static_cast<const char16_t *>(nullptr)),
      ROW(u"wide", "%ls", u"wide"),
      ROW(u"wi", "%.2ls", u"wide"),
      ROW(u"x\ny", "%ls", u"x\ny"),  // arguments are copied unchanged
      ROW(u"abcdef|", "%3s|", "abcdef"),
      ROW(u"ab    |", "%-6s|", "ab"),
      ROW(u"", "%.0s", "abc"),
      ROW(u"caf\u00e9", "%s", "caf\xe9"),  // 8-bit text widens byte for byte, unsigned
      ROW(u"caf\u00e9", "caf\xe9"),
      ROW(u"12 ab 0x1f Success", "%d %s %#x %m", 12, "ab", 0x1fu),
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.call);
    EXPECT_EQ(take(row.format()), row.expected);
  }
}

// Every fault is an assertion failure that names its condition.
TEST_F(PrintfTest, FaultsHalt) {
  const struct {
    const char *name;
    std::function<void()> call;
    const char *condition;
  } rows[] = {
      {"lone %", [] { corvane::free(xasprintf("abc%")); }, "'Code should not be reached'"},
      {"unknown conversion", [] { corvane::free(xasprintf("%q", 1)); }, "'Code should not be reached'"},
      {"width above 2^31-1", [] { corvane::free(xasprintf("%2147483648d", 1)); }, "'Code should not be reached'"},
      {"precision overflowing 64 bits", [] { corvane::free(xasprintf("%.99999999999999999999d", 1)); },
       "'Code should not be reached'"},
      {"null format", [] { corvane::free(xasprintf(nullptr)); }, "'format'"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    fw.halted = false;
    fw.clear_console();
    corvane::assertion_in_progress = false;
    expect_halt(row.call);
    EXPECT_NE(console_utf8().find(row.condition), std::string::npos) << console_utf8();
  }
}

// Up to 127 units stay in the inline buffer and come back as an exact copy; from 128 on the
// buffer grows once, to twice the need, and that buffer is the result.
TEST_F(PrintfTest, BufferGrowth) {
  const struct {
    size_t units;
    std::vector<UINTN> pool_sizes;
  } rows[] = {
      {127, {128 * 2}},
      {128, {256 * 2}},
      {200, {400 * 2}},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.units);
    fw.pool_sizes_allocated.clear();
    std::string text(row.units, 'x');
    char16_t *s = xasprintf("%s", text.c_str());
    EXPECT_EQ(fw.pool_sizes_allocated, row.pool_sizes);
    EXPECT_EQ(fw.pool_size(s), row.pool_sizes.back());
    EXPECT_EQ(std::u16string(s), std::u16string(row.units, u'x'));
    corvane::free(s);
  }
}

TEST_F(PrintfTest, LongTextGrowsLogarithmically) {
  std::string text(100000, 'y');
  char16_t *s = xasprintf("%s%s%s", text.c_str(), text.c_str(), text.c_str());
  EXPECT_LE(fw.pool_sizes_allocated.size(), 4u);
  EXPECT_EQ(std::u16string(s), std::u16string(300000, u'y'));
  corvane::free(s);
}

TEST_F(PrintfTest, ConsoleOutputFreesItsBuffers) {
  std::string text(300, 'z');
  corvane::printf_console("%s\n%s\n", text.c_str(), "end");
  EXPECT_EQ(fw.console_text(), std::u16string(300, u'z') + u"\r\nend\r\n");
  EXPECT_EQ(fw.live_pool_count(), 0u);
}

}  // namespace
