// printk: levels and the "EFI stub: " prefix, truncation, and UTF-8 to UTF-16.
#include "kernel/efi-stub/printk.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fakes/zorva/firmware-test.h"

namespace {

using namespace zorva;

using PrintkTest = fake::ZorvaFirmwareTest<>;

// Sends text through stub_printk and stub_puts and reads back what reached the fake console.
// stub_printk compares the message's level with stub_log_level, formats into a bounded buffer and
// adds the prefix; text then becomes UTF-16, with a carriage return before each newline, and goes
// out in chunks. A message prints when its level is below stub_log_level, so level 4 shows at 5
// but not at 4. The console is cleared between rows because its text accumulates.
TEST_F(PrintkTest, LevelDecidesWhetherAndHowAMessagePrints) {
  struct Case {
    int32_t log_level;
    // An octal escape takes at most three digits, so "\0016info" is the byte 1, the digit 6 as the
    // level, then the text.
    const char *format;
    const char16_t *expected;  // nothing printed when empty
  } cases[] = {
      // Default 5: levels 0-4 print.
      {5, "\0016info\n", u""},
      {5, "\0017DEBUG: x\n", u""},
      {5, "\0014WARNING: w\n", u"EFI stub: WARNING: w\r\n"},
      {5, "\0013ERROR: e\n", u"EFI stub: ERROR: e\r\n"},
      // efi=debug
      {10, "\0017DEBUG: x\n", u"EFI stub: DEBUG: x\r\n"},
      {10, "\0016info\n", u"EFI stub: info\r\n"},
      // quiet
      {4, "\0014WARNING: w\n", u""},
      {4, "\0013ERROR: e\n", u"EFI stub: ERROR: e\r\n"},
      // No level, a continuation, or an unknown second byte: always printed, no prefix.
      {0, "mode 1\n", u"mode 1\r\n"},
      {0, "\001cmore\n", u"more\r\n"},
      {0, "\0019x", u"\u0001" u"9x"},
  };
  for (const Case &c : cases) {
    fw.clear_console();
    stub_log_level = c.log_level;
    const int result = stub_printk(c.format);
    // The label skips the two level bytes, which would put a control character into the failure
    // message.
    EXPECT_EQ(fw.console_text(), c.expected) << c.format + (c.format[0] == 1 ? 2 : 0) << " at " << c.log_level;
    // A suppressed message reports length 0.
    if (*c.expected == 0) EXPECT_EQ(result, 0);
  }
}

TEST_F(PrintkTest, ReturnsTheFormattedLength) {
  // The length counts the formatted text alone, here 10, without the level bytes, the prefix or
  // the added carriage return.
  EXPECT_EQ(stub_printk("\0013ERROR: %d\n", 42), int(std::string("ERROR: 42\n").size()));
}

TEST_F(PrintkTest, A255ByteMessagePrintsWholeAndA256ByteOneIsCut) {
  const std::string fits(255, 'a');
  EXPECT_EQ(stub_printk("%s", fits.c_str()), 255);
  EXPECT_EQ(fw.console_text(), std::u16string(255, u'a'));

  fw.clear_console();
  const std::string too_long(256, 'b');
  // A cut message still prints its first 255 bytes and a notice; -1 tells the caller that it was
  // cut.
  EXPECT_EQ(stub_printk("%s", too_long.c_str()), -1);
  EXPECT_EQ(fw.console_text(), std::u16string(255, u'b') + u"[Message truncated]\r\n");
}

// A sequence that is not valid UTF-8 is not dropped: each of its bytes becomes the code unit of
// the same value. So c0 80, an overlong form, gives two units, whereas e2 82 ac is valid and gives
// the single unit 20ac.
TEST_F(PrintkTest, Utf8BecomesUtf16AndBrokenBytesPassAsTheirValue) {
  struct Case {
    const char *what;
    const char *input;
    std::u16string expected;
  } cases[] = {
      {"newline", "a\nb", u"a\r\nb"},
      {"three bytes", "\xe2\x82\xac", u"\u20ac"},
      {"four bytes", "\xf0\x9f\x98\x80", u"\xd83d\xde00"},
      {"two bytes", "\xc3\xa9", u"\u00e9"},
      {"overlong", "\xc0\x80", u"\u00c0\u0080"},
      {"surrogate", "\xed\xa0\x80", u"\u00ed\u00a0\u0080"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", u"\u00f4\u0090\u0080\u0080"},
      {"lone continuation", "\x80z", u"\u0080z"},
      {"five leading ones", "\xf8\x88", u"\u00f8\u0088"},
      {"cut short by the end", "x\xe2\x82", u"x\u00e2\u0082"},
      {"cut short by ASCII", "\xe2\x82z", u"\u00e2\u0082z"},
  };
  for (const Case &c : cases) {
    fw.clear_console();
    stub_puts(c.input);
    EXPECT_EQ(fw.console_text(), c.expected) << c.what;
  }
}

TEST_F(PrintkTest, LongTextReachesTheFirmwareInChunks) {
  stub_puts(std::string(300, 'x').c_str());
  size_t outputs = 0;
  for (const fake::ConsoleEvent &e : fw.console_events) {
    if (e.kind != fake::ConsoleEvent::Output) continue;
    outputs++;
    EXPECT_LE(e.text.size(), 127u);
  }
  // 300 units split into 127 + 127 + 46.
  EXPECT_EQ(outputs, 3u);
  EXPECT_EQ(fw.console_text(), std::u16string(300, u'x'));
}

// 126 + 2 would need 128 units, so the pair moves to the next chunk whole; 125 + 2 is exactly 127
// and still fits.
TEST_F(PrintkTest, TwoUnitItemsAtTheBufferEndGoIntoTheNextChunk) {
  // The buffer holds 127 units and a NUL: after 126 units a two-unit item must wait.
  const std::string x126(126, 'x');
  struct Case {
    const char *what;
    std::string input;
    std::vector<std::u16string> chunks;
  } cases[] = {
      {"line break after 126", x126 + "\n", {std::u16string(126, u'x'), u"\r\n"}},
      {"4-byte character after 126", x126 + "\xf0\x9f\x98\x80", {std::u16string(126, u'x'), u"\xd83d\xde00"}},
      {"line break after 125 fills the buffer", std::string(125, 'x') + "\ny",
       {std::u16string(125, u'x') + u"\r\n", u"y"}},
  };
  for (const Case &c : cases) {
    fw.clear_console();
    stub_puts(c.input.c_str());
    std::vector<std::u16string> got;
    for (const fake::ConsoleEvent &e : fw.console_events)
      if (e.kind == fake::ConsoleEvent::Output) got.push_back(e.text);
    EXPECT_EQ(got, c.chunks) << c.what;
  }
}

TEST_F(PrintkTest, SurrogatePairsAreNeverSplitAcrossChunks) {
  // With 125 units in front, the first pair ends exactly at unit 127, right at the chunk limit.
  std::string text(125, 'x');
  for (int i = 0; i < 3; i++) text += "\xf0\x9f\x98\x80";
  stub_puts(text.c_str());
  for (const fake::ConsoleEvent &e : fw.console_events) {
    if (e.kind != fake::ConsoleEvent::Output) continue;
    // Calling back() on an empty string is undefined, so the loop must stop here.
    ASSERT_FALSE(e.text.empty());
    EXPECT_FALSE(e.text.back() >= 0xd800 && e.text.back() <= 0xdbff) << "chunk ends in a high surrogate";
  }
}

}  // namespace
