/*
 * Table-driven checks of the string helpers: comparison with and without case folding, suffix and
 * glob matching, UTF-8 to UTF-16 conversion, key/value line parsing, in-place clean-up of text and
 * paths, and number parsing. A test loops over its rows and compares exact results, including what
 * happens on null, empty and malformed input. Two local helpers wrap the calls that need a buffer:
 * one sizes and prefills the output of the UTF-8 decoder, the other calls the line parser until it
 * returns null and copies out what it found. Inputs that get modified are copied first, so the
 * tables stay intact.
 */
#include "fundamental/string-util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

using namespace corvane;

namespace {

TEST(Strncmp8, Table) {
  struct Case {
    const char *a, *b;
    size_t n;
    int expected;
  };
  // Results are compared with exactly -1, 0 and 1, so returning the difference of two characters
  // would fail. With n = 2, "abc" and "abd" are equal; their third character counts only from n =
  // 3. SIZE_MAX stands for no limit, leaving the terminator to end the comparison.
  static const Case cases[] = {
      {"abc", "abd", 2, 0},
      {"abc", "abd", 3, -1},
      {"abd", "abc", SIZE_MAX, 1},
      {"\x80", "a", 1, -1}, // signed bytes: 0x80 and up sort below ASCII
      {"a", "\xff", 1, 1},
      {"ab", "abc", SIZE_MAX, -1},
      {"abc", "ab", SIZE_MAX, 1},
      {"abc", "abc", SIZE_MAX, 0},
      {"a", "b", 0, 0},
      {nullptr, "a", 5, -1},
      {"a", nullptr, 5, 1},
      {nullptr, nullptr, 5, 0},
      {nullptr, "a", 0, -1}, // the pointers decide whatever n is
  };
  for (const Case &c : cases)
    EXPECT_EQ(strncmp8(c.a, c.b, c.n), c.expected)
        << (c.a ? c.a : "(null)") << " vs " << (c.b ? c.b : "(null)") << " n " << c.n;
}

TEST(Strcmp16, TableWithAndWithoutCaseFolding) {
  struct Case {
    const char16_t *a, *b;
    int cmp, casecmp;
  };
  // A null pointer sorts below an empty string and equals another null. In the '_' row, '_' is
  // 0x5f: above 'A' (0x41) as it stands, but below 'a' (0x61) once 'A' is folded, so the sign
  // flips between the two functions.
  static const Case cases[] = {
      {nullptr, u"", -1, -1},
      {u"", nullptr, 1, 1},
      {nullptr, nullptr, 0, 0},
      {u"", u"", 0, 0},
      {u"ADDON.EFI", u"addon.efi", -1, 0},
      {u"\u00c9", u"\u00e9", -1, -1}, // only A-Z fold
      {u"_", u"A", 1, -1},            // folding goes to lower case: '_' lies between
      {u"a", u"\uffff", -1, -1},      // units compare unsigned
      {u"abc", u"ab", 1, 1},
      {u"ab", u"abc", -1, -1},
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    EXPECT_EQ(strcmp16(cases[i].a, cases[i].b), cases[i].cmp) << "row " << i;
    EXPECT_EQ(strcasecmp16(cases[i].a, cases[i].b), cases[i].casecmp) << "row " << i;
  }
}

TEST(EndswithNoCase, Table) {
  struct Case {
    const char16_t *s, *suffix;
    ptrdiff_t at; // -1: no match
  };
  // A match is returned as a pointer into s, given here as an offset. An empty suffix matches at
  // the terminator, so "Foo" gives 3. A suffix longer than the string must fail without looking
  // before its start, as in "efi" against ".efi".
  static const Case cases[] = {
      {u"Foo.ADDON.EFI", u".addon.efi", 3},
      {u"Foo", u"", 3},
      {u"", u"", 0},
      {u"efi", u".efi", -1},
      {u"x.efi", u".EFI", 1},
      {u"x.efj", u".efi", -1},
      {nullptr, u".efi", -1},
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    const char16_t *r = endswith_no_case_internal(cases[i].s, cases[i].suffix);
    if (cases[i].at < 0)
      EXPECT_EQ(r, nullptr) << "row " << i;
    else
      EXPECT_EQ(r, cases[i].s + cases[i].at) << "row " << i;
  }
}

// Null is handled differently for the two arguments: a null string is merely no match, as in the
// table above, while a null suffix trips an assertion.
TEST(EndswithNoCaseDeathTest, NullSuffixHalts) {
  EXPECT_DEATH(endswith_no_case_internal(u"a", nullptr), "Assertion 'suffix' failed");
}

std::u16string utf8_to_16(const std::string &in) {
  // One unit per input byte is enough room, because a decoded unit consumes at least one byte; the
  // extra element holds the terminator. The '#' filling makes the check of out[n] prove that the
  // terminator was written and not just left over.
  std::vector<char16_t> out(in.size() + 1, u'#');
  size_t n = strn8_to_16_buf({reinterpret_cast<const uint8_t *>(in.data()), in.size()}, out);
  EXPECT_EQ(out[n], 0);
  return std::u16string(out.data(), n);
}

TEST(Strn8To16, DecodingTable) {
  struct Case {
    std::string in;
    std::u16string out;
  };
  // Payload bits are joined without a check for the shortest form. For F0 80 81 81 the payloads
  // are 0, 0, 1 and 1, so the value is 1 * 64 + 1 = 0x41, "A". A sequence with a bad continuation
  // byte loses its full declared length: C3 41 42 drops C3 and 41 and leaves "B".
  const Case cases[] = {
      {"", u""},
      {"abc", u"abc"},
      {"\xc3\xa9", u"\u00e9"},
      {"\xe2\x82\xac", u"\u20ac"},
      {"\xef\xbf\xbf", u"\uffff"},
      {"\xf0\x9f\x98\x80", u""},     // above 0xFFFF: dropped
      {"\xc3", u""},                 // cut short: the text ends
      {"A\xe2\x82", u"A"},           // cut short after text
      {"\xc3\x41\x42", u"B"},        // bad continuation: both bytes consumed
      {"\xe2\x82\x41\x42", u"B"},    // three declared, three consumed
      {"\xc0\xaf", u"/"},            // overlong forms keep their value
      {"\xf0\x80\x81\x81", u"A"},    // a four-byte form below 0x10000 is kept
      {"\xed\xa0\x80\x41", u"A"},    // surrogate values are dropped
      {"\x80\x41", u"A"},            // stray continuation byte skipped alone
      {"\xc3\xc3\xa9z", u"z"},       // a lead byte is no continuation: both consumed, A9 stray
      {"\xfe\xff\x41", u"A"},
      {"\xf8\x88\x80\x80\x80z", u"z"}, // five-byte form of 0x200000: dropped
      {"\xfc\x80\x80\x80\x81\x81z", u"Az"},
      {std::string("A\0B", 3), u"A"}, // a 0 byte ends the text
  };
  for (const Case &c : cases) {
    std::string hex;
    // The bytes are read as unsigned char because a negative char such as 0xc3 would give a
    // negative index after the shift.
    for (unsigned char ch : c.in)
      hex += "0123456789abcdef"[ch >> 4], hex += "0123456789abcdef"[ch & 15], hex += ' ';
    EXPECT_EQ(utf8_to_16(c.in), c.out) << "input " << hex;
  }
}

// A plain 0 byte ends the input, but C0 80 decodes to a zero unit and decoding goes on. The
// returned length is therefore 2 although out[0] is 0, and a reader that stops at the first zero
// would miss the 'A'.
TEST(Strn8To16, OverlongNulGivesAZeroUnit) {
  std::vector<char16_t> out(4, u'#');
  const uint8_t in[] = {0xc0, 0x80, 'A'};
  ASSERT_EQ(strn8_to_16_buf(in, out), 2u);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], u'A');
  EXPECT_EQ(out[2], 0);
}

TEST(Strn8To16, NeverWritesPastTheOutput) {
  const uint8_t in[] = {'a', 'b', 'c', 'd'};
  char16_t out[4] = {u'#', u'#', u'#', u'#'};
  // Three units of room hold "ab" and the terminator; the fourth array element lies outside the
  // span and must keep its '#'. An empty span cannot hold even a terminator and gives 0.
  EXPECT_EQ(strn8_to_16_buf(in, std::span(out, 3)), 2u);
  EXPECT_EQ(std::u16string(out, 4), std::u16string(u"ab\0#", 4));
  EXPECT_EQ(strn8_to_16_buf(in, std::span(out, 0)), 0u);
}

using KeyValues = std::vector<std::pair<std::string, std::string>>;

KeyValues all_key_values(std::string text) {
  // The parser needs a writable, zero-terminated buffer: key and value come back as pointers into
  // the line and are read below as C strings. Copying them into kv keeps the results valid after
  // buf is gone.
  std::vector<char> buf(text.begin(), text.end());
  buf.push_back(0);
  KeyValues kv;
  size_t pos = 0;
  char *key, *value;
  while (char *line = line_get_key_value(buf.data(), &pos, &key, &value)) {
    EXPECT_EQ(line, key);
    kv.emplace_back(key, value);
    // Stops the loop if the parser returns lines without advancing pos, so such a failure ends in
    // a mismatch and not in a hang.
    if (kv.size() > 100)
      break;
  }
  EXPECT_LE(pos, text.size());
  return kv;
}

TEST(LineGetKeyValue, Table) {
  struct Case {
    std::string text;
    KeyValues expected;
  };
  // Blanks are trimmed at the ends of the line but not around "=". In "  K = 'v'  " the key is
  // therefore "K " and the value " 'v'", which keeps its quotes because it starts with a space. A
  // run of "=" counts as one separator, so A=="x" gives x, while a later "=" as in A=b=c belongs
  // to the value.
  const Case cases[] = {
      {"#comment\r\n\r\n  K = 'v'  \r\nA==\"x\"\r\n", {{"K ", " 'v'"}, {"A", "x"}}},
      {"A=1\nB=2", {{"A", "1"}, {"B", "2"}}},
      {"NAME=\"Foo Bar\"\n", {{"NAME", "Foo Bar"}}},
      {"X='y\"\n", {{"X", "'y\""}}},
      {"Q='\n", {{"Q", "'"}}}, // a lone quote is no quoted value
      {"Q=''\n", {{"Q", ""}}},
      {"noequals\n#C=1\n\tT\t=\tv\t\n", {{"T\t", "\tv"}}},
      {"E=\n=v\nF===\n", {{"E", ""}, {"", "v"}, {"F", ""}}},
      {"A=b=c\n", {{"A", "b=c"}}},
      {"\r\r\n\n \t \n", {}},
      {"", {}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(all_key_values(c.text), c.expected) << "text: " << c.text;
}

TEST(LineGetKeyValue, StopsAtTheEndAgainAndAgain) {
  char text[] = "A=1";
  size_t pos = 0;
  char *key, *value;
  ASSERT_NE(line_get_key_value(text, &pos, &key, &value), nullptr);
  // The position stops on the terminator, offset 3 for "A=1", and does not step over it. Further
  // calls return null and leave it there.
  EXPECT_EQ(pos, 3u);
  EXPECT_EQ(line_get_key_value(text, &pos, &key, &value), nullptr);
  EXPECT_EQ(line_get_key_value(text, &pos, &key, &value), nullptr);
  EXPECT_EQ(pos, 3u);
}

TEST(EfiFnmatch, Table) {
  struct Case {
    const char16_t *pattern, *haystack;
    bool match;
  };
  // The pattern has to cover the whole haystack, and case matters. A star may have to give up an
  // early match: for "*a" against "aaa", settling on the first "a" would leave two units over, so
  // the matcher has to retry further on.
  static const Case cases[] = {
      {u"console=*", u"console=ttyS0", true},
      {u"* console=*", u"quiet console=tty0", true},
      {u"* console=*", u"console=tty0", false},
      {u"[a-f]x", u"bx", true},
      {u"[a-f]x", u"gx", false},
      {u"[!]x", u"!x", true}, // no negation
      {u"[!]x", u"ax", false},
      {u"[^a]", u"^", true},
      {u"\\*", u"*", true},
      {u"\\*", u"a", false},
      {u"", u"", true},
      {u"", u"a", false},
      {u"*", u"", true},
      {u"**", u"abc", true},
      {u"?", u"", false},
      {u"a?c", u"abc", true},
      {u"[]]", u"]", true},   // the first unit of a class is a member, even "]"
      {u"[-a]", u"-", true},
      {u"[a-]", u"-", true},  // "-" before "]" is a member
      {u"[a-c-e]", u"-", true}, // "-" right after a range is a member
      {u"[a-c-e]", u"d", false},
      {u"[a-c-e]", u"e", true},
      {u"[z-a]", u"m", false}, // reversed range
      {u"[a-\\z]", u"m", true}, // escaped range end
      {u"[\\]]", u"\\]", true}, // "\" right after "[" is itself the first member; "]" then closes
      {u"[a\\]]", u"]", true},
      {u"[abc", u"a", false},   // never closed
      {u"[a]", u"", false},
      {u"abc\\", u"abc", false}, // a trailing "\" matches nothing
      {u"*\\", u"x", false},
      {u"*.efi", u"foo.efi", true},
      {u"*.efi", u"foo.EFI", false},
      {u"a*b*c", u"aXbYc", true},
      {u"a*b*c", u"aXbY", false},
      {u"*a", u"aaa", true},
      {u"*[0-9]", u"abc7", true},
      {u"*?", u"", false},
      {u"a*", u"a", true},
  };
  for (size_t i = 0; i < std::size(cases); i++)
    EXPECT_EQ(efi_fnmatch(cases[i].pattern, cases[i].haystack), cases[i].match) << "row " << i;
}

TEST(SanitizeSpaces16, Table) {
  struct Case {
    std::u16string in, out;
  };
  // Control characters count as blanks: dropped at both ends, turned into a space inside. Inner
  // runs are not collapsed, so "b  z" keeps both spaces. The literals are split after \x7f and
  // \x01 because a hex escape would swallow the following "a" or "b" as another digit.
  const Case cases[] = {
      {u" \ta\tb  z \r\n", u"a b  z"},
      {u"", u""},
      {u"   ", u""},
      {u"\x7f" u"a", u"a"},
      {u"a\x01" u"b", u"a b"},
      {u"ab", u"ab"},
  };
  for (const Case &c : cases) {
    std::u16string s = c.in;
    sanitize_spaces16(s.data());
    // The text shrinks in place while s keeps its old size, so only the part up to the new
    // terminator is compared.
    EXPECT_EQ(std::u16string(s.c_str()), c.out);
  }
}

TEST(ConvertEfiPath, Table) {
  struct Case {
    std::u16string in, out;
  };
  // Slashes become backslashes and a run of either kind, even a mixed one, collapses into a single
  // backslash. A single one at the start or end is kept.
  const Case cases[] = {
      {u"x//y/\\z", u"x\\y\\z"},
      {u"/a/b", u"\\a\\b"},
      {u"\\\\\\", u"\\"},
      {u"", u""},
      {u"a\\b\\", u"a\\b\\"},
  };
  for (const Case &c : cases) {
    std::u16string s = c.in;
    convert_efi_path(s.data());
    EXPECT_EQ(std::u16string(s.c_str()), c.out);
  }
}

TEST(ParseNumber16, Table) {
  struct Case {
    const char16_t *s;
    bool ok;
    uint64_t value;
    size_t end;
  };
  // UINT64_MAX is the last value that fits; one more fails, as does a larger number of the same 20
  // digits. Parsing stops at the first non-digit, so "123abc" succeeds with the end at offset 3.
  // In the failing rows value and end are fillers that are not compared.
  static const Case cases[] = {
      {u"0", true, 0, 1},
      {u"123abc", true, 123, 3},
      {u"007", true, 7, 3},
      {u"18446744073709551615", true, UINT64_MAX, 20},
      {u"18446744073709551616", false, 0, 0},
      {u"99999999999999999999", false, 0, 0},
      {u"", false, 0, 0},
      {u"abc", false, 0, 0},
      {u"-1", false, 0, 0},
      {u"+1", false, 0, 0},
      {u"\uff11", false, 0, 0}, // only ASCII digits
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    // Recognisable start values show that a failed parse leaves both outputs alone. The end
    // pointer is compared as a pointer, so even storing the address of the input would be noticed.
    uint64_t value = 42;
    const char16_t *end = u"untouched";
    const char16_t *const untouched = end;
    EXPECT_EQ(parse_number16(cases[i].s, &value, &end), cases[i].ok) << "row " << i;
    if (cases[i].ok) {
      EXPECT_EQ(value, cases[i].value) << "row " << i;
      EXPECT_EQ(end, cases[i].s + cases[i].end) << "row " << i;
    } else {
      EXPECT_EQ(value, 42u) << "row " << i;
      EXPECT_EQ(end, untouched) << "row " << i;
    }
  }
  uint64_t v;
  // The end pointer is optional; null means the caller does not want it.
  EXPECT_TRUE(parse_number16(u"5", &v, nullptr));
  EXPECT_EQ(v, 5u);
}

} // namespace
