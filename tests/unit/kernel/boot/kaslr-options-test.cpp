// The memory options KASLR reads from the command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kaslr-fixture.h"
#include "kernel/boot/kaslr-options.h"

namespace zorva::test {
namespace {

// Feeds command lines to kaslr_parse_options and compares the resulting kaslr_state and console
// output with tables of expected values. parse() gives each line a fresh state, so the cases do
// not affect one another through it, but the console is shared and has to be cleared by a test
// that checks warnings. The first test covers memory limits and avoided regions, the second the 1
// GiB huge page options.
constexpr uint64_t MiB = 1ull << 20;
constexpr uint64_t GiB = 1ull << 30;
constexpr uint64_t kLimit = 1ull << 46;

struct Parsed {
  kaslr_state s{};
  std::string warnings;
};

class KaslrOptions : public KaslrTest {
 protected:
  // Sets mem_limit beforehand because the options can only lower it: mem=128T is 2^47, above the
  // 2^46 start value, and changes nothing. The returned warnings are whatever the console has
  // gathered since it was last cleared, not just this line's.
  Parsed parse(std::string line) {
    Parsed p;
    p.s.mem_limit = kLimit;
    // The parser gets a writable, NUL-terminated copy that lives until the end of this call.
    std::vector<char> copy(line.begin(), line.end());
    copy.push_back('\0');
    kaslr_parse_options(p.s, copy.data());
    p.warnings = console();
    return p;
  }
};

TEST_F(KaslrOptions, MemmapAndMem) {
  struct Case {
    const char *line;
    // kLimit here means that the line set no limit. Of several limits the smallest wins, in
    // whatever order they come: 3G, 2G, 4G gives 2 GiB.
    uint64_t want_limit;
    // Regions in the order they were stored. A size followed by $, # or ! and a non-zero start
    // gives a region, @ gives nothing, and a size alone is a limit. An element that does not parse
    // ends its own memmap= value, but the regions stored before it stay.
    std::vector<mem_range> want_regions;
    // Set when a value still has elements left after the fourth region is stored, even if the next
    // one is a mere limit such as 2G, which is then not applied.
    bool want_too_large;
  } cases[] = {
      {"memmap=64M$0x10000000", kLimit, {{256 * MiB, 64 * MiB}}, false},
      {"memmap=64M#0x10000000", kLimit, {{256 * MiB, 64 * MiB}}, false},
      {"memmap=64M!0x10000000", kLimit, {{256 * MiB, 64 * MiB}}, false},
      {"memmap=2G", 2 * GiB, {}, false},
      {"memmap=1G@0x100000000", kLimit, {}, false},
      {"memmap=1M$0", 1 * MiB, {}, false},  // a start of 0 makes it a limit
      {"memmap=0", kLimit, {}, false},      // a limit of 0 is none
      {"memmap=128T", kLimit, {}, false},   // not below the limit
      {"memmap=3G memmap=2G memmap=4G", 2 * GiB, {}, false},
      {"memmap=1M$16M,2M$32M", kLimit, {{16 * MiB, 1 * MiB}, {32 * MiB, 2 * MiB}}, false},
      {"memmap=exactmap,1M$16M", kLimit, {}, false},
      {"memmap=1M$16M,exactmap,2M$32M", kLimit, {{16 * MiB, 1 * MiB}}, false},
      {"memmap=foo,1M$16M", kLimit, {}, false},
      {"memmap=1M$1M,1M$2M,1M$3M,1M$4M", kLimit, {{1 * MiB, MiB}, {2 * MiB, MiB}, {3 * MiB, MiB}, {4 * MiB, MiB}}, false},
      // A fifth region inside one value while four are stored.
      {"memmap=1M$1M,1M$2M,1M$3M,1M$4M,1M$5M", kLimit, {{1 * MiB, MiB}, {2 * MiB, MiB}, {3 * MiB, MiB}, {4 * MiB, MiB}}, true},
      {"memmap=1M$1M,1M$2M,1M$3M,1M$4M,2G", kLimit, {{1 * MiB, MiB}, {2 * MiB, MiB}, {3 * MiB, MiB}, {4 * MiB, MiB}}, true},
      // A further memmap= argument once four are stored is ignored without the flag.
      {"memmap=1M$1M,1M$2M memmap=1M$3M,1M$4M memmap=1M$5M", kLimit,
       {{1 * MiB, MiB}, {2 * MiB, MiB}, {3 * MiB, MiB}, {4 * MiB, MiB}}, false},
      {"mem=4G", 4 * GiB, {}, false},
      {"mem=4G mem=8G", 4 * GiB, {}, false},
      {"mem=128T", kLimit, {}, false},
      {"mem=nopentium memmap=1M$16M", kLimit, {{16 * MiB, MiB}}, false},
      // mem=0 ends the parse: later options have no effect.
      {"mem=0 memmap=1M$16M mem=4G", kLimit, {}, false},
      {"-- memmap=1M$16M", kLimit, {}, false},
      {"memmap=1M$16M -- mem=4G", kLimit, {{16 * MiB, MiB}}, false},
      {"--=x memmap=1M$16M", kLimit, {{16 * MiB, MiB}}, false},  // "--" with a value goes on
      {"mem memmap memmap= quiet mem=2G", 2 * GiB, {}, false},   // valueless ones are skipped
      {"  \"memmap=1M$16M\"  ", kLimit, {{16 * MiB, MiB}}, false},
      {"", kLimit, {}, false},
  };
  for (const auto &c : cases) {
    Parsed p = parse(c.line);
    EXPECT_EQ(p.s.mem_limit, c.want_limit) << c.line;
    EXPECT_EQ(p.s.memmap_too_large, c.want_too_large) << c.line;
    // Stops the test on a wrong count, since the loop below takes the expected count as the number
    // of filled entries.
    ASSERT_EQ(p.s.memmap_regions, c.want_regions.size()) << c.line;
    // Walks the whole table, not just the memmap part, so a region written to a wrong entry is
    // caught too. With two expected regions, the entries at MEM_AVOID_MEMMAP_BEGIN and the one
    // after it must match and the others must have size 0.
    for (size_t i = 0; i < MEM_AVOID_MAX; ++i) {
      mem_range r = p.s.mem_avoid[i];
      if (i >= MEM_AVOID_MEMMAP_BEGIN && i - MEM_AVOID_MEMMAP_BEGIN < c.want_regions.size()) {
        EXPECT_EQ(r.start, c.want_regions[i - MEM_AVOID_MEMMAP_BEGIN].start) << c.line << " region " << i;
        EXPECT_EQ(r.size, c.want_regions[i - MEM_AVOID_MEMMAP_BEGIN].size) << c.line << " region " << i;
      } else {
        EXPECT_EQ(r.size, 0u) << c.line << " entry " << i;
      }
    }
  }
}

// The order of options matters: hugepages= counts only while the last hugepagesz= was 1 GiB, so
// "hugepages=2 hugepagesz=1G" sets the flag but leaves the page count at 0. The size is compared
// by value, which is why 1024M works like 1G, and a later hugepages= replaces an earlier one.
TEST_F(KaslrOptions, HugePages) {
  struct Case {
    const char *line;
    uint64_t want_pages;
    bool want_flag;
    const char *want_warning;  // nullptr: none; matched without the newline (the console ends lines with CR LF)
  } cases[] = {
      {"hugepagesz=1G hugepages=2", 2, true, nullptr},
      {"hugepages=2", 0, false, nullptr},
      {"hugepages=2 hugepagesz=1G", 0, true, nullptr},
      {"hugepagesz=2M hugepages=2", 0, false, nullptr},
      {"hugepagesz=1G hugepagesz=2M hugepages=2", 0, false, nullptr},
      {"hugepagesz=1024M hugepages=0x10", 16, true, nullptr},
      {"hugepagesz=1G hugepages=3 hugepages=5", 5, true, nullptr},
      {"hugepagesz=1G hugepagesz=1G hugepages=3", 3, true, "Repeatedly set hugeTLB page size of 1G!"},
      {"hugepagesz=1G hugepages=x", 0, true, "Failed to parse hugepages= boot parameter"},
      {"default_hugepagesz=1G hugepages=2", 0, false, nullptr},  // other names are ignored
      {"hugepagesz hugepages=2", 0, false, nullptr},
  };
  for (const auto &c : cases) {
    // Without this, a warning from an earlier case would still be in p.warnings and fail the cases
    // that expect none.
    machine.uarts[0x3f8].sent.clear();
    Parsed p = parse(c.line);
    EXPECT_EQ(p.s.max_gb_huge_pages, c.want_pages) << c.line;
    EXPECT_EQ(p.s.gb_huge_pages, c.want_flag) << c.line;
    if (c.want_warning)
      EXPECT_NE(p.warnings.find(c.want_warning), std::string::npos) << c.line << ": " << p.warnings;
    else
      EXPECT_EQ(p.warnings, "") << c.line;
  }
}

}  // namespace
}  // namespace zorva::test
