// The stub's options and the memory-override scan of the command line.
#include "kernel/efi-stub/options.h"

#include <gtest/gtest.h>

#include "kernel/efi-stub/placement.h"
#include "tests/unit/kernel/efi-stub/steps-fixture.h"

namespace {

using namespace zorva;

using OptionsTest = efi_stub_test::StepsTest<>;

// Runs command lines through stub_parse_options and stub_scan_mem_override and compares the
// globals they leave behind with tables of expected values. A table row names just the fields that
// differ from the defaults here, so an empty initializer means the line changed nothing. The
// parser works on a pool copy of the line, which is why the tests also watch the fake firmware's
// pool for size, release and refusal. The results live in globals, so they are put back to a known
// state between rows.
struct Expected {
  bool nokaslr = false, noinitrd = false, no5lvl = false;
  int32_t mem_encrypt = 0;
  bool nochunk = false, novamap = false, nosoftreserve = false, disable_early_pci_dma = false;
  int32_t log_level = 5;
};

// The rows pin how repeated options combine. A later efi= clears an earlier nochunk or
// nosoftreserve unless it names it again, while novamap and disable_early_pci_dma survive. In
// "mem_encrypt=off,on" the on wins, and an unknown value keeps the earlier setting. A bare "--"
// ends parsing, but "--=x" does not.
TEST_F(OptionsTest, ParsesTheStubsOptionsInCommandLineOrder) {
  struct Case {
    const char *cmdline;
    Expected e;
  } cases[] = {
      {"", {}},
      {"  nokaslr noinitrd no5lvl", {.nokaslr = true, .noinitrd = true, .no5lvl = true}},
      {"nokaslr=1 quiet=x", {.nokaslr = true, .log_level = 4}},
      {"nokaslr -- noinitrd", {.nokaslr = true}},
      {"--=x noinitrd", {.noinitrd = true}},
      {"mem_encrypt=on", {.mem_encrypt = 1}},
      {"mem_encrypt=off", {.mem_encrypt = -1}},
      {"mem_encrypt=off,on", {.mem_encrypt = 1}},
      {"mem_encrypt=maybe mem_encrypt", {}},
      {"mem_encrypt=on mem_encrypt=other", {.mem_encrypt = 1}},
      {"efi=nochunk efi=debug", {.nochunk = false, .log_level = 10}},
      {"efi=debug quiet", {.log_level = 4}},
      {"quiet efi=debug", {.log_level = 10}},
      {"efi=novamap efi=nochunk", {.nochunk = true, .novamap = true}},
      {"efi=nosoftreserve", {.nosoftreserve = true}},
      {"efi=nosoftreserve efi=debug", {.nosoftreserve = false, .log_level = 10}},
      {"efi=disable_early_pci_dma", {.disable_early_pci_dma = true}},
      {"efi=disable_early_pci_dma,no_disable_early_pci_dma", {}},
      {"efi=disable_early_pci_dma efi=nochunk", {.nochunk = true, .disable_early_pci_dma = true}},
      {"efi=\"nochunk,novamap\"", {.nochunk = true, .novamap = true}},
      {"efi=nochunkx,xnovamap", {}},
      {"efi", {}},
      {"video=vesafb:x video=efifb:list", {}},
      {"console=ttyS0 root=/dev/sda nokaslrx", {}},
  };
  for (const Case &c : cases) {
    reset();
    // Matches the default in Expected, so a row without quiet or efi=debug must leave the level at
    // 5.
    stub_log_level = 5;
    ASSERT_EQ(stub_parse_options(c.cmdline), EFI_SUCCESS) << c.cmdline;
    EXPECT_EQ(stub_options.nokaslr, c.e.nokaslr) << c.cmdline;
    EXPECT_EQ(stub_options.noinitrd, c.e.noinitrd) << c.cmdline;
    EXPECT_EQ(stub_options.no5lvl, c.e.no5lvl) << c.cmdline;
    EXPECT_EQ(stub_options.mem_encrypt, c.e.mem_encrypt) << c.cmdline;
    EXPECT_EQ(stub_options.nochunk, c.e.nochunk) << c.cmdline;
    EXPECT_EQ(stub_options.novamap, c.e.novamap) << c.cmdline;
    // This flag is a global of its own, not a field of stub_options.
    EXPECT_EQ(nosoftreserve, c.e.nosoftreserve) << c.cmdline;
    EXPECT_EQ(stub_options.disable_early_pci_dma, c.e.disable_early_pci_dma) << c.cmdline;
    EXPECT_EQ(stub_log_level, c.e.log_level) << c.cmdline;
  }
}

TEST_F(OptionsTest, OnlyTheFirst2047BytesAreParsedAndTheCopyIsFreed) {
  // The spaces put "quiet" at indexes 2040 to 2044 and "nokaslr" at 2046, so of the latter just
  // the "n" falls within the first 2047 bytes and no known option is seen.
  std::string line(2040, ' ');
  line += "quiet nokaslr";  // "quiet" ends at byte 2045; "nokaslr" lies past 2047
  ASSERT_EQ(stub_parse_options(line.c_str()), EFI_SUCCESS);
  EXPECT_EQ(stub_log_level, 4);
  EXPECT_FALSE(stub_options.nokaslr);
  // 2047 bytes of text plus the terminating NUL.
  EXPECT_EQ(fw.pool_sizes_allocated.back(), 2048u);
  EXPECT_EQ(fw.live_pool_count(), 0u);

  // A null command line counts as success, not as an error.
  EXPECT_EQ(stub_parse_options(nullptr), EFI_SUCCESS);
}

struct PoolRefusingFirmware : fake::FakeFirmware {
  EFI_STATUS AllocatePool(EFI_MEMORY_TYPE, UINTN, void **) override { return EFI_OUT_OF_RESOURCES; }
};

TEST(OptionsPoolTest, AFailedCopyReturnsTheFirmwaresStatus) {
  PoolRefusingFirmware fw;
  // This test has no fixture, so it attaches the stub's globals to its own firmware by hand.
  fake::reset_zorva_stub_state(fw.system_table());
  EXPECT_EQ(stub_parse_options("nokaslr"), EFI_OUT_OF_RESOURCES);
  EXPECT_FALSE(stub_options.nokaslr);
  // fw is destroyed when the body ends, so the stub state must not keep its system table.
  fake::reset_zorva_stub_state(nullptr);
}

// A name counts when its first occurrence begins the line or follows a blank. In "xmem=1G
// memmap=2G" the "mem=" sits behind an x and is rejected, so the scan goes on to "memmap=", which
// does not itself contain "mem=".
TEST(MemOverrideScanTest, FirstNameWhoseFirstOccurrenceStartsAWord) {
  struct Case {
    const char *cmdline;
    const char *expected;
  } cases[] = {
      {"mem=1G", "mem="},
      {"quiet mem=1G", "mem="},
      {"quiet\tmemmap=1G$2G", "memmap="},
      {"xmem=1G", nullptr},
      {"xmem=1G memmap=2G", "memmap="},
      {"memmap=2G mem=1G", "mem="},  // "mem=" is looked for first
      {"xmem=1 mem=2", nullptr},     // only the first occurrence of a name counts
      {"hugepages=4", "hugepages="},
      {"nohugepages=4 hugepages=4", nullptr},
      {"", nullptr},
      {nullptr, nullptr},
  };
  for (const Case &c : cases) {
    // Rows that expect null would otherwise read the name found by the row before.
    stub_mem_override_option = nullptr;
    stub_scan_mem_override(c.cmdline);
    if (c.expected)
      EXPECT_STREQ(stub_mem_override_option, c.expected) << (c.cmdline ? c.cmdline : "(null)");
    else
      EXPECT_EQ(stub_mem_override_option, nullptr) << (c.cmdline ? c.cmdline : "(null)");
  }
  stub_mem_override_option = nullptr;
}

}  // namespace
