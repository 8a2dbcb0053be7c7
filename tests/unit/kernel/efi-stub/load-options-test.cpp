// Load options to the 8-bit command line, the load-option descriptor quirk, and the PCR 9
// events of the raw options.
#include "kernel/efi-stub/load-options.h"

#include <cstring>

#include <gtest/gtest.h>

#include "kernel/efi-stub/tpm-measure.h"
#include "tests/fakes/fake-tcg2.h"
#include "tests/unit/kernel/efi-stub/steps-fixture.h"

namespace {

using namespace zorva;
using efi_stub_test::utf16_bytes;

class LoadOptionsTest : public efi_stub_test::StepsTest<> {
 protected:
  // Converts options through a loaded image, as the PE entry does; frees the result.
  std::string convert(std::vector<uint8_t> options, uint32_t size) {
    // Pointer and size are set independently, so a test can pass a size that does not match the
    // bytes, such as an odd count or a size with a null pointer.
    EFI_LOADED_IMAGE_PROTOCOL image{};
    image.LoadOptions = options.empty() ? nullptr : options.data();
    image.LoadOptionsSize = size;
    char *line = stub_convert_cmdline(&image);
    EXPECT_NE(line, nullptr);
    if (!line) return "<null>";
    std::string s(line);
    // The string is measured up to its first NUL, so this equality also rules out a buffer sized
    // for the input, or for the maximum length, and then only partly used.
    EXPECT_EQ(fw.pool_size(line), s.size() + 1) << "the buffer is length + 1 bytes";
    EXPECT_EQ(fw.FreePool(line), EFI_SUCCESS);
    return s;
  }
  std::string convert(const std::u16string &text) {
    auto bytes = utf16_bytes(text);
    return convert(bytes, uint32_t(bytes.size()));
  }
};

// Builds a line with exactly one possible cut point. The blank index must be below total.
std::u16string with_blank_at(size_t total, size_t blank) {
  std::u16string s(total, u'a');
  s[blank] = u' ';
  return s;
}

TEST_F(LoadOptionsTest, ConvertsUpToNulOrNewlineAndCutsLongLinesAtTheLastOuterBlank) {
  // The plain blank is at index 100, the quotes at 2001 and 2003, and the quoted blank at 2002.
  // That last blank lies within the 2047-byte limit, so a cut that ignored quoting would give 2002
  // bytes instead of 100.
  std::u16string quoted_blank = std::u16string(100, u'a') + u" " + std::u16string(1900, u'b') + u"\" \"" +
                                std::u16string(1000, u'c');
  struct Case {
    const char *what;
    std::u16string options;
    std::string expected;
    const char *error;  // truncation line, or null
  } cases[] = {
      {"stops at a newline", u"a b\nx", "a b", nullptr},
      {"first unit NUL", std::u16string(u"\0abc", 4), "", nullptr},
      {"cut at the blank at 2040", with_blank_at(3000, 2040), std::string(2040, 'a'), "truncated to 2040 bytes"},
      {"no blank: empty", std::u16string(3000, u'a'), "", "truncated to 0 bytes"},
      {"a quoted blank is no cut point", quoted_blank, std::string(100, 'a'), "truncated to 100 bytes"},
      {"2047 bytes fit", std::u16string(2047, u'a'), std::string(2047, 'a'), nullptr},
      {"two- and three-byte units", u"\u00e9\u20ac", "\xc3\xa9\xe2\x82\xac", nullptr},
      {"surrogate pair: four bytes", u"\U0001F600", "\xf0\x9f\x98\x80", nullptr},
      {"lone low surrogate: U+FFFD", u"a\xdc00" u"b", "a\xef\xbf\xbd" "b", nullptr},
      {"lone high surrogate before a letter", u"a\xd83d" u"b", "a\xef\xbf\xbd" "b", nullptr},
      {"high surrogate in the last unit is left out", u"ab\xd83d", "ab", nullptr},
      // A lone surrogate counts 3 bytes against the limit: 2044 + 3 fits, 2045 + 3 does not.
      {"lone surrogate reaching 2047", std::u16string(2044, u'a') + u"\xdc00",
       std::string(2044, 'a') + "\xef\xbf\xbd", nullptr},
      {"lone surrogate passing 2047", with_blank_at(2045, 10) + u"\xdc00", std::string(10, 'a'),
       "truncated to 10 bytes"},
  };
  // The console is cleared for each case, so a truncation message is matched only against the line
  // that caused it, and cases without an error must stay silent.
  for (const Case &c : cases) {
    fw.clear_console();
    EXPECT_EQ(convert(c.options), c.expected) << c.what;
    if (c.error)
      EXPECT_EQ(console_utf8(), std::string("EFI stub: ERROR: Command line is too long: ") + c.error + "\r\n") << c.what;
    else
      EXPECT_EQ(console_utf8(), "") << c.what;
  }
}

TEST_F(LoadOptionsTest, OddSizesAndMissingOptions) {
  // An odd byte count leaves the last byte out.
  auto bytes = utf16_bytes(u"ab");
  bytes.push_back('c');
  // Five bytes are two whole units and a half; the stray 'c' must not turn into a third character.
  EXPECT_EQ(convert(bytes, 5), "ab");
  // No options at all, and a null pointer with a size (taken as empty, never read).
  EXPECT_EQ(convert({}, 0), "");
  // With an empty vector the helper passes a null pointer, so a converter that trusted the size of
  // 64 would read from address zero.
  EXPECT_EQ(convert({}, 64), "");
}

TEST_F(LoadOptionsTest, UnalignedUnitsConvertLikeAlignedOnes) {
  auto bytes = utf16_bytes(u"console=ttyS0 quiet");
  // Starting one byte into the heap buffer puts the 16-bit units at odd addresses. Firmware gives
  // no promise of alignment once options are taken from inside a descriptor, so units have to be
  // readable from any address.
  std::vector<uint8_t> shifted(bytes.size() + 1);
  std::memcpy(shifted.data() + 1, bytes.data(), bytes.size());
  char *line = stub_utf16_options_to_cmdline(shifted.data() + 1, uint32_t(bytes.size()));
  ASSERT_NE(line, nullptr);
  EXPECT_STREQ(line, "console=ttyS0 quiet");
  EXPECT_EQ(fw.FreePool(line), EFI_SUCCESS);
}

// A boot-option descriptor: attributes, file-path length, description, path, then data.
std::vector<uint8_t> descriptor(uint32_t attributes, std::u16string description, std::vector<uint8_t> path,
                                int path_length_delta, const std::u16string &optional) {
  // Four bytes of attributes and two of path length come first, with no padding before the
  // description.
  std::vector<uint8_t> d(6);
  std::memcpy(d.data(), &attributes, 4);
  // The delta makes the stored length disagree with the real path: with the 16-byte kFilePath, -4
  // stores 12. The path bytes themselves stay whole.
  const uint16_t path_length = uint16_t(path.size() + path_length_delta);
  std::memcpy(d.data() + 4, &path_length, 2);
  // utf16_bytes adds no terminator, so the description needs its NUL here. The optional data below
  // is left without one, and its end is known only from the total size.
  description.push_back(u'\0');
  for (uint8_t b : utf16_bytes(description)) d.push_back(b);
  d.insert(d.end(), path.begin(), path.end());
  for (uint8_t b : utf16_bytes(optional)) d.push_back(b);
  return d;
}

// 16 bytes in all: a 12-byte node (4 of header and 8 for "a.e" with its NUL) and a 4-byte end
// node. The expected offsets in DescriptorRecognition count on this length.
const std::vector<uint8_t> kFilePath = {
    0x04, 0x04, 0x0c, 0x00, 'a', 0, '.', 0, 'e', 0, 0, 0,  // file-path node "a.e"
    0x7f, 0xff, 0x04, 0x00,                                // end node
};

TEST_F(LoadOptionsTest, DescriptorOptionsAreMeasuredRawThenConvertedFromOptionalData) {
  fake::FakeMeasurement m;
  m.install_tcg2(fw);
  const auto raw = descriptor(1, u"zorva", kFilePath, 0, u"quiet");

  EXPECT_EQ(convert(raw, uint32_t(raw.size())), "quiet");
  EXPECT_EQ(console_utf8(),
            "EFI stub: WARNING: [Firmware Bug]: LoadOptions is an EFI_LOAD_OPTION descriptor\r\n"
            "EFI stub: WARNING: [Firmware Bug]: Using OptionalData as a workaround\r\n");
  // One event for one conversion: the optional data is not measured a second time after the
  // descriptor has been unwrapped.
  ASSERT_EQ(m.events.size(), 1u);
  EXPECT_EQ(m.events[0].data, raw) << "the whole descriptor, before the quirk";

  // The warnings appear once per boot.
  fw.clear_console();
  // The workaround still applies on the second conversion and gives the same text; only the
  // messages are held back.
  EXPECT_EQ(convert(raw, uint32_t(raw.size())), "quiet");
  EXPECT_EQ(console_utf8(), "");
}

TEST_F(LoadOptionsTest, DescriptorRecognition) {
  struct Case {
    const char *what;
    std::vector<uint8_t> options;
    // The offset is 6 fixed bytes plus the description with its NUL plus the path. For "zorva"
    // that is 6 + 12 + 16 = 34, and for "L" it is 6 + 4 + 16 = 26. With no optional data the
    // offset equals the total size, which is still a descriptor and not -1.
    int64_t expected;  // OptionalData offset, or -1 for plain text
  } cases[] = {
      {"whole descriptor", descriptor(1, u"zorva", kFilePath, 0, u"x"), 6 + 12 + 16},
      {"attributes 0x1f09 allowed", descriptor(0x1f09, u"L", kFilePath, 0, u"x"), 6 + 4 + 16},
      {"attribute bit outside 0x1f09", descriptor(0x2, u"L", kFilePath, 0, u"x"), -1},
      {"path length disagrees with the chain", descriptor(1, u"L", kFilePath, 2, u"x"), -1},
      {"path length shorter than the chain", descriptor(1, u"L", kFilePath, -4, u"x"), -1},
      {"no optional data", descriptor(1, u"L", kFilePath, 0, u""), 6 + 4 + 16},
      {"end node 0xff 0xff", descriptor(1, u"L", {0xff, 0xff, 4, 0}, 0, u"x"), 6 + 4 + 4},
      {"node shorter than 4", descriptor(1, u"L", {0x04, 0x04, 2, 0, 0x7f, 0xff, 4, 0}, 0, u""), -1},
      {"node past the end", descriptor(1, u"L", {0x04, 0x04, 0x40, 0}, 0, u""), -1},
      {"no end node", descriptor(1, u"L", {0x04, 0x04, 4, 0}, 0, u""), -1},
      {"description without NUL", {1, 0, 0, 0, 4, 0, 'a', 0, 'b', 0}, -1},
      {"six bytes", {1, 0, 0, 0, 0, 0}, -1},
      {"five bytes", {1, 0, 0, 0, 0}, -1},
  };
  // The malformed cases must be refused by bounds checks on the given size: a node length of 2 is
  // less than its own header, 0x40 runs past the buffer, and a chain without an end node runs out
  // of bytes.
  for (const Case &c : cases)
    EXPECT_EQ(stub_load_option_payload_offset(c.options.data(), uint32_t(c.options.size())), c.expected) << c.what;

  // Plain text stays plain text through the quirk; no optional data gives null options.
  const auto bare = descriptor(1, u"L", kFilePath, 0, u"");
  // The quirk changes pointer and size in place. Here the payload offset, 26, equals the size, so
  // nothing remains and the pointer becomes null instead of pointing one past the end.
  const uint8_t *p = bare.data();
  uint32_t size = uint32_t(bare.size());
  stub_load_options_quirk(&p, &size);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(size, 0u);
}

TEST_F(LoadOptionsTest, TaggedEventRecordBytes) {
  // The size function is used as an array bound, so it has to stay a constant expression.
  uint8_t record[stub_tagged_event_record_size(STUB_EVENT_LOAD_OPTIONS)];
  stub_build_tagged_event(record, 9, STUB_EVENT_LOAD_OPTIONS);
  const std::vector<uint8_t> expected = {
      52, 0, 0, 0,                    // Size: 26 + 26
      14, 0, 0, 0, 1, 0,              // HeaderSize, HeaderVersion
      9, 0, 0, 0,                     // PCRIndex
      6, 0, 0, 0,                     // EV_EVENT_TAG
      0xed, 0x22, 0x3b, 0x8f,         // taggedEventID
      26, 0, 0, 0,                    // taggedEventDataSize
      'L', 'O', 'A', 'D', 'E', 'D', '_', 'I', 'M', 'A', 'G', 'E', ':', ':', 'L', 'o', 'a', 'd', 'O', 'p', 't', 'i',
      'o', 'n', 's', 0,
  };
  // The fields are packed without padding: 18 bytes up to and including the event type, 8 for the
  // tagged event's id and size, then the 26-byte text with its NUL. HeaderSize is 14 because it
  // leaves out the leading Size field and the tagged part.
  EXPECT_EQ(std::vector<uint8_t>(record, record + sizeof(record)), expected);

  uint8_t initrd[stub_tagged_event_record_size(STUB_EVENT_INITRD)];
  stub_build_tagged_event(initrd, 3, STUB_EVENT_INITRD);
  EXPECT_EQ(sizeof(initrd), 39u);
  // Byte 10 is the low byte of the register index, after Size (4), HeaderSize (4) and
  // HeaderVersion (2). The measurement test below reads the same byte.
  EXPECT_EQ(initrd[10], 3) << "register index";
  // The 21 bytes from offset 18 are the id, the data size 0x0d and 13 characters of text; the last
  // one is the NUL that the literal supplies itself.
  EXPECT_EQ(std::memcmp(initrd + 18, "\xec\x22\x3b\x8f\x0d\0\0\0Zorva initrd", 21), 0);
}

TEST_F(LoadOptionsTest, MeasurementGoesToOneProtocol) {
  const uint8_t data[4] = {1, 2, 3, 4};
  // Data is passed to the measuring function as an address, so the array has to stay alive through
  // all the calls below.
  const auto address = reinterpret_cast<uintptr_t>(data);

  // Neither protocol: EFI_UNSUPPORTED, silently.
  EXPECT_EQ(stub_measure_tagged_event(address, 4, STUB_EVENT_INITRD), EFI_UNSUPPORTED);
  EXPECT_EQ(console_utf8(), "");

  // Only the confidential-computing protocol: the record names the register PCR 9 maps to.
  fake::FakeMeasurement m;
  m.install_cc(fw);
  EXPECT_EQ(stub_measure_tagged_event(address, 4, STUB_EVENT_INITRD), EFI_SUCCESS);
  ASSERT_EQ(m.events.size(), 1u);
  EXPECT_TRUE(m.events[0].cc);
  // The register index in the record is the mapped one, not 9, so the mapping has to be done
  // before the record is built.
  EXPECT_EQ(m.events[0].record[10], fake::fake_cc_mr_of_pcr(9));
  EXPECT_EQ(m.events[0].data, std::vector<uint8_t>(data, data + 4));
  EXPECT_EQ(m.events[0].flags, 0u);

  // A failed mapping warns and is returned.
  m.map_status = EFI_DEVICE_ERROR;
  // The status comes back to the caller as well as being printed; 0x8000000000000007 is
  // EFI_DEVICE_ERROR.
  EXPECT_EQ(stub_measure_tagged_event(address, 4, STUB_EVENT_LOAD_OPTIONS), EFI_DEVICE_ERROR);
  EXPECT_EQ(console_utf8(), "EFI stub: WARNING: Failed to measure data for event 1: 0x8000000000000007\r\n");
  // The mapping works again from here on, so the next call could succeed through either protocol
  // and only the choice between them is tested.
  m.map_status = EFI_SUCCESS;

  // Both: only the TPM receives it, with PCR 9.
  m.install_tcg2(fw);
  // Drops the event of the earlier confidential-computing call, so the count of one below covers
  // only the call with both protocols installed.
  m.events.clear();
  EXPECT_EQ(stub_measure_tagged_event(address, 4, STUB_EVENT_INITRD), EFI_SUCCESS);
  ASSERT_EQ(m.events.size(), 1u);
  EXPECT_FALSE(m.events[0].cc);
  EXPECT_EQ(m.events[0].record[10], 9);
  // Counts over the whole test, so a record left behind by the failed mapping would show up here
  // too.
  EXPECT_EQ(fw.live_pool_count(), 0u) << "the record is freed";
}

}  // namespace
