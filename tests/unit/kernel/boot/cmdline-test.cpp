// Command-line routines: the option finders, argument splitting and option lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fakes/zorva/fake-machine.h"
#include "kernel/boot/boot-cmdline.h"
#include "kernel/boot/cmdline.h"

namespace zorva {
namespace {

uint64_t addr(const std::string &s) { return reinterpret_cast<uintptr_t>(s.c_str()); }

TEST(CmdlineFindOption, Table) {
  struct Case {
    std::string line;
    const char *name;
    int size;
    int want;
    const char *want_buffer;  // nullptr: the buffer stays untouched
  } cases[] = {
      {"a=1 b=2 a=33", "a", 2, 2, "3"},  // the last value wins, cut to size - 1
      {"a=1 b=2 a=33", "a", 16, 2, "33"},
      {"a=1 b=2 a=33", "a", 0, 2, nullptr},
      {"a=1 b=2 a=33", "a", -5, 2, nullptr},  // a negative size stores nothing
      {"a=1 b=2 a=33", "a", 1, 2, ""},
      {"a", "a", 8, -1, ""},
      {"ab=1", "a", 8, -1, ""},
      {"a=", "a", 8, 0, ""},
      {"b=1 a=", "a", 8, 0, ""},  // found, but empty
      {"a=xyz a=", "a", 8, 0, ""},  // a later empty value replaces an earlier one
      {"x=a=b", "a", 8, -1, ""},
      {"ba=1", "a", 8, -1, ""},
      {"a=x=y", "a", 8, 3, "x=y"},
      {"  \ta=tab\x01" "b=ctl", "b", 8, 3, "ctl"},  // any byte up to 0x20 separates words
      {"a=1\xa0" "b=2", "a", 8, 5, "1\xa0" "b=2"},  // 0xa0 is a word byte here
      {"console=ttyS0,115200n8 quiet", "console", 64, 14, "ttyS0,115200n8"},
      {"con console=ttyS0", "console", 64, 5, "ttyS0"},  // a word that is a prefix of the name
      {"", "a", 8, -1, ""},
  };
  for (const auto &c : cases) {
    char buf[64];
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(cmdline_find_option(addr(c.line), c.name, buf, c.size), c.want) << "'" << c.line << "'";
    if (c.want_buffer)
      EXPECT_STREQ(buf, c.want_buffer) << "'" << c.line << "'";
    else
      EXPECT_EQ(buf[0], '#') << "'" << c.line << "'";
  }
}

TEST(CmdlineFindOption, NoCommandLine) {
  char buf[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(cmdline_find_option(0, "a", buf, sizeof buf), -1);
  EXPECT_EQ(buf[0], '#');
  EXPECT_EQ(cmdline_find_option_bool(0, "nokaslr"), -1);
}

TEST(CmdlineFindOptionBool, Table) {
  struct Case {
    std::string line;
    const char *option;
    int want;
  } cases[] = {
      {"x nokaslr", "nokaslr", 3},
      {"nokaslr", "nokaslr", 1},
      {"nokaslr=1", "nokaslr", 0},
      {"nokaslrx nokaslr", "nokaslr", 10},
      {"no nokaslr", "nokaslr", 4},  // a word that is a prefix of the option
      {"nokaslr nokaslr", "nokaslr", 1},
      {"mem_encrypt=off mem_encrypt=on", "mem_encrypt=on", 17},
      {"mem_encrypt=on", "mem_encrypt", 0},
      {"quiet\tnokaslr\n", "nokaslr", 7},
      {"a\xa0nokaslr", "nokaslr", 0},  // 0xa0 does not separate words here
      {"", "nokaslr", 0},
      {"   ", "nokaslr", 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(cmdline_find_option_bool(addr(c.line), c.option), c.want) << "'" << c.line << "'";
}

// The finders stop at the command line's address rounded down to 16, plus 64 KiB.
TEST(CmdlineFinders, StopAtTheScanBound) {
  constexpr size_t kBound = 0x10000;
  std::vector<char> mem(kBound + 64, 'x');
  auto base = reinterpret_cast<uintptr_t>(mem.data());
  size_t start = (16 - base % 16) % 16 + 5;  // 5 bytes into an aligned block
  char *line = mem.data() + start;
  size_t room = kBound - 5;                  // bytes readable from line

  // "a=1 ... nokaslr" ending exactly at the bound, with its NUL beyond it.
  std::memset(line, ' ', room);
  std::memcpy(line, "a=1", 3);
  std::memcpy(line + room - 7, "nokaslr", 7);
  line[room] = '\0';
  EXPECT_EQ(cmdline_find_option_bool(reinterpret_cast<uintptr_t>(line), "nokaslr"), 0);
  char buf[8];
  EXPECT_EQ(cmdline_find_option(reinterpret_cast<uintptr_t>(line), "a", buf, sizeof buf), 1);

  // One byte earlier it fits, NUL included.
  line[room - 1] = '\0';
  std::memcpy(line + room - 8, "nokaslr", 7);
  EXPECT_EQ(cmdline_find_option_bool(reinterpret_cast<uintptr_t>(line), "nokaslr"), int(room - 8 + 1));

  // A value running into the bound is cut there.
  std::memset(line, 'v', room);
  std::memcpy(line, "a=", 2);
  line[room] = 'v';
  EXPECT_EQ(cmdline_find_option(reinterpret_cast<uintptr_t>(line), "a", buf, sizeof buf), int(room - 2));
  EXPECT_STREQ(buf, "vvvvvvv");
}

class BootCmdline : public test::FakeMachineTest {};

TEST_F(BootCmdline, ReadsTheAddressFromBootParams) {
  EXPECT_EQ(boot_cmdline_ptr(), 0u);
  EXPECT_EQ(boot_cmdline_find_option_bool("nokaslr"), -1);  // callers count this as present
  set_cmdline("quiet nokaslr earlyprintk=serial");
  EXPECT_EQ(boot_cmdline_ptr(), reinterpret_cast<uintptr_t>(cmdline_storage.c_str()));
  EXPECT_EQ(boot_cmdline_find_option_bool("nokaslr"), 7);
  char buf[32];
  EXPECT_EQ(boot_cmdline_find_option("earlyprintk", buf, sizeof buf), 6);
  EXPECT_STREQ(buf, "serial");
}

struct NextArg {
  std::string name;
  bool has_value;
  std::string value;
  std::string rest;
};

NextArg split(const std::string &text) {
  std::vector<char> buf(text.begin(), text.end());
  buf.push_back('\0');
  char *name = nullptr, *value = nullptr;
  char *rest = next_arg(buf.data(), &name, &value);
  return {name, value != nullptr, value ? value : "", rest};
}

TEST(NextArg, Table) {
  struct Case {
    std::string text;
    NextArg want;
  } cases[] = {
      {"foo=\"a b\" rest", {"foo", true, "a b", "rest"}},
      {"word", {"word", false, "", ""}},
      {"=word", {"=word", false, "", ""}},
      {"=a=b", {"=a", true, "b", ""}},
      {"a=b=c  next", {"a", true, "b=c", "next"}},
      {"\"quoted arg\" x", {"quoted arg", false, "", "x"}},
      {"\"k=v w\" x", {"k", true, "v w", "x"}},
      {"a\xa0" "b", {"a", false, "", "b"}},  // 0xa0 is a space for arguments
      {"a=\"\"", {"a", true, "", ""}},
      {"\"", {"", false, "", ""}},
      {"x\t\n y", {"x", false, "", "y"}},
  };
  for (const auto &c : cases) {
    NextArg got = split(c.text);
    EXPECT_EQ(got.name, c.want.name) << c.text;
    EXPECT_EQ(got.has_value, c.want.has_value) << c.text;
    EXPECT_EQ(got.value, c.want.value) << c.text;
    EXPECT_EQ(got.rest, c.want.rest) << c.text;
  }
}

TEST(ParseOptionStr, Table) {
  struct Case {
    const char *list, *option;
    bool want;
  } cases[] = {
      {"nochunk,novamap", "novamap", true},
      {"nochunk,novamap", "nochunk", true},
      {"novamapx", "novamap", false},
      {"nova,novamap2", "novamap", false},
      {"", "novamap", false},
      {",novamap", "novamap", true},
  };
  for (const auto &c : cases) EXPECT_EQ(parse_option_str(c.list, c.option), c.want) << c.list;
}

}  // namespace
}  // namespace zorva
