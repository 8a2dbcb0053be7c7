// The SRAT walk and the immovable-range count: root tables, options, damaged tables.
#include <gtest/gtest.h>

#include <string>

#include "acpi-fixtures.h"
#include "kaslr-fixture.h"
#include "kernel/boot/srat.h"

namespace zorva::test {
namespace {

// Checks the work at two levels: srat_collect_immovable on bare table bytes, called through
// collect, and acpi_count_immovable_regions, which walks from the RSDP through a root table to the
// SRAT in fake memory. The fixture's two SRATs hold different numbers of immovable ranges, so the
// count alone tells the path taken: 1 means the XSDT, 2 the RSDT. Tests swap single tables by
// placing new bytes at the same address, and a swapped table stays in effect until it is placed
// again.
constexpr uint64_t GiB = 1ull << 30;

int collect(const std::vector<uint8_t> &table, std::vector<mem_range> *out = nullptr, size_t capacity = 2048) {
  std::vector<uint8_t> exact(table);  // sized exactly, so ASan reports any read past it
  std::vector<mem_range> ranges(capacity);
  int n = srat_collect_immovable({exact.data(), exact.size()}, ranges.data(), capacity);
  if (out) out->assign(ranges.begin(), ranges.begin() + (n > 0 ? n : 0));
  return n;
}

TEST(SratCollect, MemoryAffinityEntries) {
  std::vector<uint8_t> cpu_affinity = {0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  std::vector<mem_range> got;
  // The third argument holds the flags. Bit 1 marks hot-pluggable memory, so 3 leaves a range out,
  // while the last entry is collected with flags 0: the enabled bit is not required.
  int n = collect(make_srat({cpu_affinity, mem_affinity(0, 2 * GiB, 1), mem_affinity(2 * GiB, 2 * GiB, 3),
                             mem_affinity(4 * GiB, 0, 1), mem_affinity(8 * GiB, 1 * GiB, 0, 48)}),
                  &got);
  ASSERT_EQ(n, 2);  // hot-pluggable and empty entries are left out; a longer entry is read
  EXPECT_EQ(got[0].start, 0u);
  EXPECT_EQ(got[0].size, 2 * GiB);
  EXPECT_EQ(got[1].start, 8 * GiB);
  EXPECT_EQ(got[1].size, 1 * GiB);
}

TEST(SratCollect, DamagedTables) {
  auto good = make_srat({mem_affinity(0, 2 * GiB, 1)});
  auto two = make_srat({mem_affinity(0, 2 * GiB, 1), mem_affinity(4 * GiB, 1 * GiB, 1)});
  // Drops bytes from the end without touching the rest, so lengths stated inside the table keep
  // their old values and the span's size has to bound the walk.
  auto cut = [](std::vector<uint8_t> t, size_t drop) {
    t.resize(t.size() - drop);
    return t;
  };
  // A length of zero would keep the walk on the same entry forever, so it has to end there.
  auto zero_len = make_srat({mem_affinity(0, 2 * GiB, 1), {7, 0, 0, 0}, mem_affinity(4 * GiB, 1 * GiB, 1)});
  auto short_entry = make_srat({mem_affinity(0, 2 * GiB, 1, 24), mem_affinity(4 * GiB, 1 * GiB, 1)});
  auto other_past_end = make_srat({mem_affinity(0, 2 * GiB, 1), {9, 200, 0, 0}});
  // A damaged memory entry voids the whole table, including ranges found before it, whereas
  // another subtable that runs past the end just stops the walk. An ordinary memory entry takes 40
  // bytes: dropping 38 from the second leaves its type and length, enough to recognise a cut
  // memory entry, so the result is 0. Dropping 39 leaves one byte, which is ignored, and the first
  // range still counts.
  struct Case {
    const char *what;
    std::vector<uint8_t> table;
    int want;
  } cases[] = {
      {"whole", good, 1},
      {"all hot-pluggable", make_srat({mem_affinity(0, 2 * GiB, 3), mem_affinity(4 * GiB, 1 * GiB, 2)}), 0},
      {"no subtables", make_srat({}), 0},
      {"header only, cut", cut(make_srat({}), 10), 0},
      {"memory entry cut by the table's end", cut(good, 1), 0},
      {"second entry cut after its type and length", cut(two, 38), 0},
      {"one byte left after an entry", cut(two, 39), 1},
      {"zero-length subtable", zero_len, 0},
      {"memory entry shorter than its fields", short_entry, 0},
      {"other subtable running past the end", other_past_end, 1},
      {"empty span", {}, 0},
  };
  for (const auto &c : cases) EXPECT_EQ(collect(c.table), c.want) << c.what;
}

TEST(SratCollect, TooManyRangesAreNotTrusted) {
  // A completely filled array counts as too many: 2047 ranges are returned, but 2048 already give
  // 0, although the capacity is 2048.
  for (int n : {2047, 2048, 3000}) {
    std::vector<std::vector<uint8_t>> subs;
    for (int i = 0; i < n; ++i) subs.push_back(mem_affinity(uint64_t(i) * GiB, GiB, 1));
    EXPECT_EQ(collect(make_srat(subs)), n < 2048 ? n : 0) << n;
  }
}

// RSDP, RSDT, XSDT and two SRATs in fake memory: the XSDT leads to one with a single
// range, the RSDT to one with two.
class AcpiImmovable : public KaslrTest {
 protected:
  // All addresses lie below 4 GiB because RSDT entries and the RSDP's RSDT address have 32 bits;
  // the casts in SetUp therefore lose nothing.
  static constexpr uint64_t kRsdp = 0x7000000, kRsdt = 0x7001000, kXsdt = 0x7002000;
  static constexpr uint64_t kSratX = 0x7003000, kSratR = 0x7004000, kOther = 0x7005000;

  void place(uint64_t phys, const std::vector<uint8_t> &bytes) {
    mem.map(phys, bytes.size());
    mem.put(phys, bytes.data(), bytes.size());
  }

  void SetUp() override {
    KaslrTest::SetUp();
    place(kRsdp, make_rsdp(2, uint32_t(kRsdt), kXsdt));
    place(kOther, make_table("APIC", std::vector<uint8_t>(8, 0)));
    place(kRsdt, make_table("RSDT", root_body<uint32_t>({uint32_t(kOther), uint32_t(kSratR)})));
    // The zero entry must be passed over, and the table behind kOther has another signature, so
    // the walk has to reach the third entry.
    place(kXsdt, make_table("XSDT", root_body<uint64_t>({0, kOther, kSratX})));
    place(kSratX, srat_of({{0, 4 * GiB, false}, {4 * GiB, 4 * GiB, true}}));
    place(kSratR, srat_of({{0, 1 * GiB, false}, {2 * GiB, 1 * GiB, false}}));
    bp.acpi_rsdp_addr = kRsdp;
    set_cmdline("quiet");
  }
};

TEST_F(AcpiImmovable, RootTableChoice) {
  // Revisions 0 and 1 lead to the RSDT even though an XSDT address is given, and options match as
  // whole words, so acpi=offline changes nothing.
  struct Case {
    const char *what;
    std::string cmdline;
    uint8_t revision;
    uint64_t xsdt;
    int want;
  } cases[] = {
      {"XSDT", "quiet", 2, kXsdt, 1},
      {"acpi=rsdt", "acpi=rsdt", 2, kXsdt, 2},
      {"revision 0", "quiet", 0, kXsdt, 2},
      {"revision 1", "quiet", 1, kXsdt, 2},
      {"no XSDT address", "quiet", 2, 0, 2},
      {"acpi=off", "acpi=off", 2, kXsdt, 0},
      {"acpi=offline is not off", "acpi=offline", 2, kXsdt, 1},
      {"no command line", "", 2, kXsdt, 1},
  };
  for (const auto &c : cases) {
    place(kRsdp, make_rsdp(c.revision, uint32_t(kRsdt), c.xsdt));
    if (c.cmdline.empty()) {
      // The address is split over two fields, so both halves must be zero for there to be no
      // command line.
      bp.hdr.cmd_line_ptr = 0;
      bp.ext_cmd_line_ptr = 0;
    } else {
      set_cmdline(c.cmdline);
    }
    EXPECT_EQ(acpi_count_immovable_regions(), c.want) << c.what;
  }
  // The last case left no command line, so the usual state is put back before the stored range
  // itself is checked, not just the count.
  place(kRsdp, make_rsdp(2, uint32_t(kRsdt), kXsdt));
  set_cmdline("quiet");
  ASSERT_EQ(acpi_count_immovable_regions(), 1);
  EXPECT_EQ(immovable_mem_ranges[0].start, 0u);
  EXPECT_EQ(immovable_mem_ranges[0].size, 4 * GiB);
}

TEST_F(AcpiImmovable, RsdpFromTheCommandLine) {
  constexpr uint64_t kAlt = 0x7010000;
  place(kAlt, make_rsdp(0, uint32_t(kRsdt), 0));  // leads to the RSDT: 2 ranges
  // A result of 2 means the address from the option was used, 1 that the boot parameters' RSDP
  // was. The 17-digit value equals the first one and is still refused for its length.
  struct Case {
    std::string cmdline;
    int want;
    bool want_warning;
  } cases[] = {
      {"acpi_rsdp=0x0000000007010000", 2, false},   // 0x and 16 digits: 18 characters
      {"acpi_rsdp=7010000", 2, false},
      {"acpi_rsdp=0x00000000007010000", 1, true},   // 17 digits: too long, the page's value
      {"acpi_rsdp=0", 1, false},                    // zero: the page's value
      {"acpi_rsdp=junk", 1, false},
      {"acpi_rsdp=", 1, false},
  };
  for (const auto &c : cases) {
    // Output accumulates, so an old warning would otherwise be found again in the next case.
    machine.uarts[0x3f8].sent.clear();
    set_cmdline(c.cmdline);
    EXPECT_EQ(acpi_count_immovable_regions(), c.want) << c.cmdline;
    EXPECT_EQ(console().find("acpi_rsdp= value too long; ignoring") != std::string::npos, c.want_warning)
        << c.cmdline;
  }
}

TEST_F(AcpiImmovable, MissingOrShortTables) {
  bp.acpi_rsdp_addr = 0;
  EXPECT_EQ(acpi_count_immovable_regions(), 0) << "no RSDP";
  bp.acpi_rsdp_addr = kRsdp;

  place(kRsdp, make_rsdp(0, 0, 0));
  EXPECT_EQ(acpi_count_immovable_regions(), 0) << "no RSDT address";

  place(kRsdp, make_rsdp(2, uint32_t(kRsdt), kXsdt));
  place(kXsdt, make_table("XSDT", std::vector<uint8_t>(7, 0)));  // 43 bytes: no whole entry
  EXPECT_EQ(acpi_count_immovable_regions(), 0) << "short XSDT";
  // The RSDT still leads to an SRAT with two ranges, so 0 shows that a failed XSDT search does not
  // fall back to it.
  place(kXsdt, make_table("XSDT", root_body<uint64_t>({kOther})));
  EXPECT_EQ(acpi_count_immovable_regions(), 0) << "no SRAT in the XSDT";

  place(kRsdp, make_rsdp(0, uint32_t(kRsdt), 0));
  place(kRsdt, make_table("RSDT", std::vector<uint8_t>(3, 0)));  // 39 bytes
  EXPECT_EQ(acpi_count_immovable_regions(), 0) << "short RSDT";
  // A trailing partial entry is not read.
  place(kRsdt, make_table("RSDT", {uint8_t(kSratR), uint8_t(kSratR >> 8), uint8_t(kSratR >> 16),
                                   uint8_t(kSratR >> 24), 0xff, 0xff}));
  // The table has 42 bytes: after the 36-byte header, 6 remain, which hold one 4-byte entry and 2
  // bytes to ignore.
  EXPECT_EQ(acpi_count_immovable_regions(), 2) << "RSDT with a partial second entry";
}

}  // namespace
}  // namespace zorva::test
