/*
 * Exercises the text duplication, UTF-8 to UTF-16 and hex conversion helpers on a fake firmware
 * that knows the size of each pool buffer. Non-null results pass through take16 or take8, which
 * check the allocated size, terminator included, copy the text and free the buffer. Inputs that
 * break a precondition or overflow the size must halt instead of returning.
 */
#include "boot/efi-string.h"

#include <gtest/gtest.h>

#include <string>

#include "boot/util.h"
#include "tests/fakes/stub/firmware-test.h"

using namespace corvane;

namespace {

class EfiString : public fake::FirmwareTest<> {
 protected:
  // Takes the buffer's text and frees it; the buffer must be exactly as large as asked.
  std::u16string take16(char16_t *p, size_t units) {
    EXPECT_EQ(fw.pool_size(p), units * sizeof(char16_t));
    std::u16string s(p);
    corvane::free(p);
    return s;
  }
  std::string take8(char *p, size_t bytes) {
    EXPECT_EQ(fw.pool_size(p), bytes);
    std::string s(p);
    corvane::free(p);
    return s;
  }
};

TEST_F(EfiString, Xstrndup) {
  EXPECT_EQ(take8(xstrndup8("hello", SIZE_MAX), 6), "hello");
  EXPECT_EQ(take8(xstrndup8("hello", 3), 4), "hel");
  EXPECT_EQ(take8(xstrndup8("hello", 0), 1), "");
  EXPECT_EQ(take8(xstrndup8("hi", 10), 3), "hi");
  EXPECT_EQ(xstrndup8(nullptr, 5), nullptr);
  EXPECT_EQ(take16(xstrndup16(u"hello", SIZE_MAX), 6), u"hello");
  EXPECT_EQ(take16(xstrndup16(u"hello", 2), 3), u"he");
  EXPECT_EQ(take16(xstrndup16(u"hello", 0), 1), u"");
  EXPECT_EQ(xstrndup16(nullptr, 5), nullptr);
}

TEST_F(EfiString, Xstrn8To16SizesForOneUnitPerByte) {
  EXPECT_EQ(take16(xstrn8_to_16("\xc3\xa9t\xc3\xa9", SIZE_MAX), 6), u"\u00e9t\u00e9");
  // The stray lead byte 0xc3 and the byte after it yield no output, but the buffer is still sized
  // from the input: 3 bytes plus the zero make 4 units.
  EXPECT_EQ(take16(xstrn8_to_16("\xc3\x41\x42", 3), 4), u"B");
  EXPECT_EQ(take16(xstrn8_to_16("abc", 2), 3), u"ab");
  EXPECT_EQ(take16(xstrn8_to_16(nullptr, 0), 1), u"");
  EXPECT_EQ(take16(xstrn8_to_16(nullptr, SIZE_MAX), 1), u"");
}

TEST_F(EfiString, Xstrn8To16NullWithLengthHalts) {
  expect_halt([] { (void)xstrn8_to_16(nullptr, 3); });
  EXPECT_NE(console_utf8().find("Assertion 'str8 || n == 0' failed"), std::string::npos) << console_utf8();
}

TEST_F(EfiString, BytesToHex16) {
  const uint8_t bytes[] = {0x00, 0xff, 0x1a, 0xb2};
  EXPECT_EQ(take16(bytes_to_hex16(bytes, 2), 5), u"00ff");
  EXPECT_EQ(take16(bytes_to_hex16(bytes, 4), 9), u"00ff1ab2");
  EXPECT_EQ(take16(bytes_to_hex16(nullptr, 0), 1), u"");
}

TEST_F(EfiString, BytesToHex16OverflowingSizeHalts) {
  const uint8_t b = 0;
  // Doubling SIZE_MAX / 2 + 1 wraps to 0, so unchecked arithmetic would ask for a tiny buffer.
  expect_halt([&] { (void)bytes_to_hex16(&b, SIZE_MAX / 2 + 1); });
}

} // namespace
