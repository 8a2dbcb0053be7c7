// The formatting engine: conversions against the host's snprintf where the two agree,
// the engine's own rules where they differ, UTF-16 input, truncation and "*" clamping.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "kernel/boot/format.h"

namespace zorva {
namespace {

struct Formatted {
  std::string text;  // the buffer up to its NUL
  int result;
};

template <typename... Args>
Formatted fmt(const char *format, Args... args) {
  char buf[256];
  std::memset(buf, 0x7e, sizeof buf);
  int n = stub_snprintf(buf, sizeof buf, format, args...);
  return {std::string(buf), n};
}

template <typename... Args>
void expect_like_host(const char *format, Args... args) {
  char want[256];
  int want_n = std::snprintf(want, sizeof want, format, args...);
  Formatted got = fmt(format, args...);
  EXPECT_EQ(got.text, want) << "format \"" << format << "\"";
  EXPECT_EQ(got.result, want_n) << "format \"" << format << "\"";
}

TEST(StubFormat, AgreesWithHostOnPlainConversions) {
  const char *int_formats[] = {"%d", "%i", "%5d", "%-5d|", "%05d", "%+d", "% d", "%.3d", "%08.3d",
                               "%-8.3d|", "%+05d", "% 05d", "%.0d", "%x", "%X", "%#x", "%#X",
                               "%#10x", "%#010x", "%-#10x|", "%o", "%#o", "%#.0o", "%.5o", "%u",
                               "%10u", "a%db", "%%%d%%", "%3c"};
  const int int_values[] = {0, 1, -1, 5, -5, 7, 8, 255, 4096, 99999, INT_MAX, INT_MIN};
  for (const char *f : int_formats)
    for (int v : int_values) {
      if (std::string(f) == "%#x" || std::string(f) == "%#X" || std::string(f).find('#') != std::string::npos)
        if (v == 0) continue;  // the engine keeps "0x0" there, see below
      if (std::string(f) == "%3c" && (v <= 0 || v > 127)) continue;
      expect_like_host(f, v);
    }

  const char *long_formats[] = {"%ld", "%lu", "%lx", "%llu", "%lld", "%lo", "%#lx", "%20lu", "%-22lo|"};
  const long long_values[] = {0, 1, -1, LONG_MAX, LONG_MIN, 0x123456789abcdefL, 10000, 99990000,
                              100000000, 4294967296L, 281474976710656L, 1000000000000L};
  for (const char *f : long_formats)
    for (long v : long_values) {
      if (v == 0 && std::string(f) == "%#lx") continue;
      expect_like_host(f, v);
    }

  const char *string_formats[] = {"%s", "%10s", "%-10s|", "%.2s", "%.0s", "%5.1s", "[%s]"};
  for (const char *f : string_formats)
    for (const char *s : {"", "a", "abc", "hello world"}) expect_like_host(f, s);

  expect_like_host("%hhu %hd %hu %hhd", 0x1ff, 0x18000, 0x12345, 0x80);
  expect_like_host("%*d|%-*d|%.*d", 6, 42, 6, 42, 4, 42);
}

TEST(StubFormat, OwnRulesWhereTheHostDiffers) {
  struct Case {
    Formatted got;
    const char *want;
  } cases[] = {
      {fmt("%#x", 0), "0x0"},
      {fmt("%#.0x", 0), ""},
      {fmt("%#o", 0), "0"},
      {fmt("%#o", 8), "010"},
      {fmt("%p", reinterpret_cast<void *>(0x1000)), "0000000000001000"},
      {fmt("%#p", reinterpret_cast<void *>(0xab)), "0x00000000000000ab"},
      {fmt("%s", static_cast<const char *>(nullptr)), "(null)"},
      {fmt("%.3s", static_cast<const char *>(nullptr)), ""},
      {fmt("%05s", "ab"), "   ab"},
      {fmt("%+u", 5u), "5"},
      {fmt("%#d", 5), "5"},
      {fmt("%-04d|", -5), "-5  |"},
      {fmt("%llu", ~0ull), "18446744073709551615"},
      {fmt("%lld", static_cast<long long>(LLONG_MIN)), "-9223372036854775808"},
  };
  for (const auto &c : cases) EXPECT_EQ(c.got.text, c.want);
}

TEST(StubFormat, UnsupportedConversionEndsTheOutput) {
  Formatted f = fmt("ab%qcd", 1);
  EXPECT_EQ(f.text, "ab");
  EXPECT_EQ(f.result, 2);
  f = fmt("xy%");  // a lone percent sign at the end
  EXPECT_EQ(f.text, "xy");
  EXPECT_EQ(f.result, 2);
  f = fmt("%5%");  // "%%" only when the second follows at once
  EXPECT_EQ(f.text, "");
  EXPECT_EQ(f.result, 0);
}

TEST(StubFormat, Utf16Strings) {
  const char16_t e_acute[] = u"\u00e9";
  const char16_t lone_low[] = {0xdc00, 0};
  const char16_t lone_high_then_a[] = {0xd800, u'a', 0};
  const char16_t pair[] = u"\U0001F600";  // a surrogate pair
  const char16_t mixed[] = u"A\u00e9\u20ac";
  struct Case {
    Formatted got;
    std::string want;
  } cases[] = {
      {fmt("%ls", e_acute), "\xc3\xa9"},
      {fmt("%ls", lone_low), "\xef\xbf\xbd"},
      {fmt("%ls", lone_high_then_a), "\xef\xbf\xbd" "a"},
      {fmt("%ls", pair), "\xf0\x9f\x98\x80"},
      {fmt("%ls", mixed), "A\xc3\xa9\xe2\x82\xac"},
      {fmt("%.1ls", e_acute), ""},
      {fmt("%.2ls", e_acute), "\xc3\xa9"},
      {fmt("%.3ls", pair), ""},   // a pair never splits
      {fmt("%.4ls", pair), "\xf0\x9f\x98\x80"},
      {fmt("%.3ls", mixed), "A\xc3\xa9"},
      {fmt("%5ls|", e_acute), "   \xc3\xa9|"},
      {fmt("%-4ls|", e_acute), "\xc3\xa9  |"},
      {fmt("%lc", 0x41), "A"},
      {fmt("%lc", 0xe9), "\xc3\xa9"},
      {fmt("%lc", 0xd800), "\xef\xbf\xbd"},
      {fmt("%ls", static_cast<const char16_t *>(nullptr)), "(null)"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(c.got.text, c.want);
    EXPECT_EQ(c.got.result, int(c.want.size()));
  }
  // A high surrogate that would exactly reach the precision is left out even unpaired.
  EXPECT_EQ(fmt("%.4ls", mixed).text, "A\xc3\xa9");
}

TEST(StubFormat, TruncatesAtTheBufferAndCountsEverything) {
  char buf[8];
  const char16_t e_acute[] = u"\u00e9";
  struct Case {
    size_t size;
    const char *format;
    const char16_t *wide;
    int want_result;
    std::string want_bytes;  // the first `size` bytes of the buffer
  } cases[] = {
      {4, "abcdef", nullptr, 6, std::string("abc\0", 4)},
      {3, "a%ls", e_acute, 3, std::string("a\0\0", 3)},
      {4, "a%ls", e_acute, 3, std::string("a\xc3\xa9\0", 4)},
      {3, "%ls", e_acute, 2, std::string("\xc3\xa9\0", 3)},
      {2, "%ls", e_acute, 2, std::string("\0\0", 2)},
      {1, "abc", nullptr, 3, std::string("\0", 1)},
  };
  for (const auto &c : cases) {
    std::memset(buf, 0x7e, sizeof buf);
    int n = c.wide ? stub_snprintf(buf, c.size, c.format, c.wide) : stub_snprintf(buf, c.size, c.format);
    EXPECT_EQ(n, c.want_result) << c.format << " size " << c.size;
    EXPECT_EQ(std::string(buf, c.size), c.want_bytes) << c.format << " size " << c.size;
    EXPECT_EQ(buf[c.size], 0x7e) << "wrote past the buffer: " << c.format << " size " << c.size;
  }

  // Size 0 stores nothing, not even the NUL.
  std::memset(buf, 0x7e, sizeof buf);
  EXPECT_EQ(stub_snprintf(buf, 0, "abcdef"), 6);
  EXPECT_EQ(buf[0], 0x7e);
}

TEST(StubFormat, StarValuesAreClampedToTheBuffer) {
  char buf[16];
  struct Case {
    const char *format;
    int star;
    int want_result;
    std::string want_text;
  } cases[] = {
      {"%*d", INT_MAX, 16, "               "},       // width clamped to the size
      {"%*d", INT_MIN, 16, "7              "},       // left-justified, magnitude clamped
      {"%*d", -4, 4, "7   "},
      {"%.*d", INT_MAX, 16, "000000000000000"},
      {"%.*d", INT_MIN, 1, "7"},                     // negative precision: absent
      {"%.*s", 3, 3, "abc"},
  };
  for (const auto &c : cases) {
    int n = std::string(c.format) == "%.*s" ? stub_snprintf(buf, sizeof buf, c.format, c.star, "abcdef")
                                            : stub_snprintf(buf, sizeof buf, c.format, c.star, 7);
    EXPECT_EQ(n, c.want_result) << c.format << " " << c.star;
    EXPECT_EQ(std::string(buf), c.want_text) << c.format << " " << c.star;
  }
  // With no room at all a "*" width cannot make the count grow.
  EXPECT_EQ(stub_snprintf(nullptr, 0, "%*d", INT_MAX, 7), 1);
}

TEST(StubFormat, HugeLiteralWidthsStayCheapAndBounded) {
  char buf[8];
  // A width far beyond the buffer is only counted, not written byte by byte.
  EXPECT_EQ(stub_snprintf(buf, sizeof buf, "%2000000000d", 1), 2000000000);
  EXPECT_EQ(std::string(buf), "       ");
  // The count saturates instead of overflowing int.
  EXPECT_EQ(stub_snprintf(buf, sizeof buf, "%2000000000d%2000000000d", 1, 2), INT_MAX);
  EXPECT_EQ(stub_snprintf(buf, sizeof buf, "%99999999999999d", 1), INT_MAX);
}

TEST(StubFormat, DecimalDigitHelpers) {
  char d[4];
  format_put_dec4(d + 4, 42);
  EXPECT_EQ(std::string(d, 4), "0042");
  EXPECT_EQ(format_split_dec4(d + 4, 123456789), 12345u);
  EXPECT_EQ(std::string(d, 4), "6789");
}

}  // namespace
}  // namespace zorva
