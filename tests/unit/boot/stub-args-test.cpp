// The stub's arguments: the profile selector and the passed command line, from load options
// and from shell words.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "boot/stub-args.h"
#include "tests/fakes/stub/firmware-test.h"
#include "tests/fakes/fake-shell-parameters.h"
#include "tests/unit/boot/payload-support.h"

namespace {

using payload_test::narrow;

TEST(ParseNumber16, Table) {
  struct Row {
    std::u16string text;
    bool ok;
    uint32_t value;
    size_t end;  // units consumed
  } rows[] = {
      {u"0", true, 0, 1},
      {u"007", true, 7, 3},
      {u"12a", true, 12, 2},
      {u"4294967295", true, 4294967295u, 10},
      {u"4294967296", false, 0, 0},                  // does not fit 32 bits
      {u"18446744073709551616", false, 0, 0},        // does not fit 64 bits either
      {u"99999999999999999999999", false, 0, 0},
      {u"", false, 0, 0},
      {u"a1", false, 0, 0},
      {u"-1", false, 0, 0},
      {u"+1", false, 0, 0},
      {u" 1", false, 0, 0},
  };
  for (const Row &r : rows) {
    uint32_t value = 0xabcdef;
    const char16_t *end = nullptr;
    bool ok = corvane::parse_number16(r.text.c_str(), &value, &end);
    EXPECT_EQ(ok, r.ok) << narrow(r.text.c_str());
    if (ok) {
      EXPECT_EQ(value, r.value) << narrow(r.text.c_str());
      EXPECT_EQ(static_cast<size_t>(end - r.text.c_str()), r.end) << narrow(r.text.c_str());
    } else {
      EXPECT_EQ(value, 0xabcdefu) << "written on failure: " << narrow(r.text.c_str());
    }
  }
}


class ProcessArguments : public fake::FirmwareTest<> {
 protected:
  struct Result {
    uint32_t profile;
    std::string cmdline;  // "<null>" for none
  };
  Result run_with(EFI_LOADED_IMAGE_PROTOCOL &li) {
    uint32_t profile = 0xffff;
    char16_t *cmdline = nullptr;
    corvane::process_arguments(fw.image_handle(), &li, &profile, &cmdline);
    return {profile, payload_test::take(cmdline)};
  }
};

TEST_F(ProcessArguments, LoadOptions) {
  struct Row {
    const char *name;
    std::u16string options;         // stored with a NUL after it
    std::optional<uint32_t> size;   // LoadOptionsSize; default: the text with its NUL
    uint32_t profile;
    const char *cmdline;
  } rows[] = {
      {"selector and word", u"@1 quiet", {}, 1, "quiet"},
      {"selector alone", u"@1", {}, 1, ""},
      {"two blanks after the selector", u"@1  quiet", {}, 1, "quiet"},
      {"leading zeros", u"@007 word", {}, 7, "word"},
      {"largest profile", u"@4294967295 x", {}, 4294967295u, "x"},
      {"number too large", u"@4294967296 x", {}, 0, "@4294967296 x"},
      {"letter after digits", u"@12a b", {}, 0, "@12a b"},
      {"at sign alone", u"@", {}, 0, "@"},
      {"blank before the digits", u"@ 1", {}, 0, "@ 1"},
      {"no selector, sanitised", u"  root=/dev/sda \x7f rw  ", {}, 0, "root=/dev/sda   rw"},
      {"tab is binary", u"quiet\tx", {}, 0, "<null>"},
      {"line feed is binary", u"@1 a\nb", {}, 0, "<null>"},
      {"control unit after the NUL is not looked at", std::u16string(u"ab\0\t", 4), {}, 0, "ab"},
      {"size 0", u"quiet", 0, 0, "<null>"},
      {"size 1", u"quiet", 1, 0, "<null>"},
      {"size 5: two units", u"abcdef", 5, 0, "ab"},
      {"odd size cuts the selector's text", u"@2 xyz", 7, 2, ""},
      {"no NUL within the size", u"abcd", 8, 0, "abcd"},
  };
  for (const Row &r : rows) {
    std::u16string stored = r.options + u'\0';
    EFI_LOADED_IMAGE_PROTOCOL li{};
    li.LoadOptions = stored.data();
    li.LoadOptionsSize = r.size.value_or(static_cast<uint32_t>(stored.size() * 2));
    Result got = run_with(li);
    EXPECT_EQ(got.profile, r.profile) << r.name;
    EXPECT_EQ(got.cmdline, r.cmdline) << r.name;
  }
}

// Firmware may describe options it did not hand over: a null buffer is no options.
TEST_F(ProcessArguments, NullLoadOptionsWithASize) {
  EFI_LOADED_IMAGE_PROTOCOL li{};
  li.LoadOptions = nullptr;
  li.LoadOptionsSize = 64;
  Result got = run_with(li);
  EXPECT_EQ(got.profile, 0u);
  EXPECT_EQ(got.cmdline, "<null>");
}

TEST_F(ProcessArguments, ShellWords) {
  struct Row {
    const char *name;
    std::vector<std::u16string> words;
    uint32_t profile;
    const char *cmdline;
  } rows[] = {
      {"program name only", {u"uki.efi"}, 0, "<null>"},
      {"selector only", {u"uki.efi", u"@2"}, 2, "<null>"},
      {"selector and a word", {u"uki.efi", u"@2", u"x"}, 2, "x"},
      {"selector and words", {u"uki.efi", u"@3", u"a", u"b=c"}, 3, "a b=c"},
      {"not a whole-word selector", {u"uki.efi", u"@2a", u"x"}, 0, "@2a x"},
      {"number too large", {u"uki.efi", u"@4294967296"}, 0, "@4294967296"},
      {"words are not sanitised", {u"uki.efi", u"a  b", u" c"}, 0, "a  b  c"},
  };
  for (const Row &r : rows) {
    fake::FakeShellParameters shell(r.words);
    shell.install(fw);
    std::u16string options = u"@9 ignored";
    EFI_LOADED_IMAGE_PROTOCOL li{};
    li.LoadOptions = options.data();
    li.LoadOptionsSize = static_cast<uint32_t>((options.size() + 1) * 2);
    Result got = run_with(li);
    EXPECT_EQ(got.profile, r.profile) << r.name;
    EXPECT_EQ(got.cmdline, r.cmdline) << r.name;
    EXPECT_EQ(fw.UninstallProtocolInterface(fw.image_handle(), &EFI_SHELL_PARAMETERS_PROTOCOL::guid, &shell.protocol),
              EFI_SUCCESS);
  }
}

TEST_F(ProcessArguments, SelectorParsersKeepTextThatIsNoSelector) {
  char16_t *text = payload_test::pool16(u"@5x rest");
  uint32_t profile = 42;
  EXPECT_FALSE(corvane::parse_profile_from_cmdline(&text, &profile));
  EXPECT_EQ(narrow(text), "@5x rest");
  EXPECT_EQ(profile, 42u);
  corvane::free(text);

  expect_halt([] {
    uint32_t p;
    (void)corvane::parse_profile_from_argument(nullptr, &p);
  });
  EXPECT_NE(console_utf8().find("Assertion 'arg' failed"), std::string::npos) << console_utf8();
}

}  // namespace
