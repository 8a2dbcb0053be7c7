// kaslr_choose_location end to end: memory sources, options, warnings and the choices.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "acpi-fixtures.h"
#include "kaslr-fixture.h"
#include "kernel/boot/kaslr-entropy.h"
#include "kernel/boot/kaslr-slots.h"

namespace zorva::test {
namespace {

// Runs kaslr_choose_location on the fake machine and checks the addresses it picks, the warnings
// it prints and the avoided ranges it records. A test describes memory through e820, an EFI map,
// hand-over areas or an SRAT, then calls choose() for one run or sweep() for many random values.
// Results are read from out and virt, the serial console, boot_params and the global kaslr state.
// After a successful choice kaslr still holds the slots, so the expected address can be computed
// again from the same entropy. The last test calls the virtual address picker directly.
constexpr uint64_t MiB = 1ull << 20;
constexpr uint64_t GiB = 1ull << 30;
constexpr uint64_t kLoad = 16 * MiB;
constexpr uint64_t kInitSize = 0x4008000;
constexpr uint64_t kInput = kLoad + 0x2ed8000 + 0x2cc;  // the payload in the moved image
constexpr uint64_t kNeeded = 64 * MiB;

constexpr const char *kDisabled = "Physical KASLR disabled: no suitable memory region!";
// The console ends lines with CR LF, so messages are matched without their newline.
constexpr const char *kInvalid = "Invalid physical address chosen!";

// Holds the values of one descriptor; efi_map writes the fields at their offsets one by one, so
// this layout need not match the one in memory.
struct EfiDesc {
  uint32_t type;
  uint64_t start, pages, attr;
};

class KaslrChoose : public KaslrTest {
 protected:
  uint64_t out = kLoad, virt = kLoad;

  void SetUp() override {
    KaslrTest::SetUp();
    set_cpu(true, true);
    bp.hdr.init_size = uint32_t(kInitSize);
    set_cmdline("console=ttyS0 quiet");
  }

  // Puts out and virt back to the load address, so a physical address that was left alone still
  // reads kLoad, and empties the console so that has() sees this run's messages. Boot_params, the
  // memory windows and the entropy script carry over from call to call.
  void choose(uint64_t needed = kNeeded) {
    out = kLoad;
    virt = kLoad;
    machine.uarts[0x3f8].sent.clear();
    kaslr_choose_location(kInput, 0x10c4d5e, &out, needed, &virt);
  }

  bool has(const char *text) const { return console().find(text) != std::string::npos; }

  // The slot the mixer picks now, which is the one kaslr_choose_location picked.
  uint64_t expected_phys() const {
    // Matches only while the boot_params page, the RDRAND value and the TSC are what they were
    // during the choice, since the mixer hashes or mixes in all three. Needs a run that found
    // slots: with slot_max at 0 the remainder is undefined.
    return kaslr_slot_address(kaslr, kaslr_get_random_long("Physical") % kaslr.slot_max);
  }

  void efi_map(const std::vector<EfiDesc> &descs, uint32_t desc_size = 48) {
    constexpr uint64_t kMap = 0x6000000;
    // The extra byte keeps the window non-empty even when the descriptors add up to no bytes.
    uint8_t *m = mem.map(kMap, descs.size() * desc_size + 1);
    // The last field written, attr, ends at byte 40, so a smaller descriptor size would make the
    // copies run into the next entry or past the window. With the default of 48, entry 1 starts at
    // byte 48 and its page count sits at 48 + 24 = 72.
    for (size_t i = 0; i < descs.size() && desc_size >= 40; ++i) {
      uint8_t *d = m + i * desc_size;
      std::memcpy(d, &descs[i].type, 4);
      std::memcpy(d + 8, &descs[i].start, 8);
      std::memcpy(d + 24, &descs[i].pages, 8);
      std::memcpy(d + 32, &descs[i].attr, 8);
    }
    bp.efi_info.efi_loader_signature = EFI64_LOADER_SIGNATURE;
    bp.efi_info.efi_memmap = uint32_t(kMap);
    bp.efi_info.efi_memmap_size = uint32_t(descs.size() * desc_size);
    bp.efi_info.efi_memdesc_size = desc_size;
  }

  // Runs the choice for many RDRAND values; each choice must lie in one of the allowed
  // ranges, 2 MiB aligned, and be the mixer's slot. Returns the distinct choices.
  std::vector<uint64_t> sweep(const std::vector<mem_range> &allowed, int rounds = 64) {
    std::vector<uint64_t> seen;
    for (int i = 0; i < rounds; ++i) {
      entropy = {};
      // The multiplier is odd, so different rounds give different 64-bit values even after the
      // product wraps.
      entropy.rdrand_value = 0x9e3779b97f4a7c15ull * uint64_t(i + 1);
      choose();
      EXPECT_FALSE(has(kDisabled)) << console();
      EXPECT_EQ(out % (2 * MiB), 0u);
      EXPECT_EQ(out, expected_phys());
      bool inside = false;
      // The whole needed size has to fit, not just the start: in a range that ends at 3 GiB, the
      // highest start that passes for 64 MiB is 3 GiB - 64 MiB.
      for (const auto &r : allowed) inside |= out >= r.start && out + kNeeded <= r.start + r.size;
      EXPECT_TRUE(inside) << std::hex << out;
      if (std::find(seen.begin(), seen.end(), out) == seen.end()) seen.push_back(out);
    }
    return seen;
  }
};

TEST_F(KaslrChoose, NokaslrChangesNothing) {
  add_e820(1 * MiB, 4 * GiB);
  // The cast gives the list a single element type; a bare nullptr would stop the loop from
  // compiling.
  for (const char *line : {"quiet nokaslr", "nokaslr", static_cast<const char *>(nullptr)}) {
    if (line) {
      set_cmdline(line);
    } else {
      bp.hdr.cmd_line_ptr = 0;  // no command line counts as "nokaslr"
      // The address is split into a low and a high half, and both must be 0 for the pointer to be
      // null.
      bp.ext_cmd_line_ptr = 0;
    }
    // Starts from a known value without KASLR_FLAG, so the comparison below also shows that no
    // other bit was touched.
    bp.hdr.loadflags = 0x01;
    choose();
    EXPECT_EQ(out, kLoad);
    EXPECT_EQ(virt, kLoad);
    EXPECT_EQ(bp.hdr.loadflags, 0x01);
    EXPECT_TRUE(has("KASLR disabled: 'nokaslr' on cmdline.")) << console();
  }
  set_cmdline("nokaslr=1");  // not the option word
  choose();
  EXPECT_EQ(bp.hdr.loadflags & KASLR_FLAG, KASLR_FLAG);
}

TEST_F(KaslrChoose, E820RamAroundTheAvoidedRanges) {
  add_e820(0, 640 * 1024);
  add_e820(1 * MiB, 3 * GiB - 1 * MiB);
  add_e820(3 * GiB, 1 * GiB, E820_TYPE_RESERVED);
  add_e820(4 * GiB, 4 * GiB);
  add_e820(8 * GiB, 4 * GiB, E820_TYPE_SOFT_RESERVED);
  bp.hdr.ramdisk_image = uint32_t(1 * GiB);
  bp.hdr.ramdisk_size = uint32_t(100 * MiB);
  // The 4 GiB above the hole alone offer (4096 - 64) / 2 + 1 = 2017 aligned starts, so 64 rounds
  // should rarely repeat one. The low 640 KiB cannot hold the kernel and are not listed.
  auto seen = sweep({{1 * MiB, 3 * GiB - 1 * MiB}, {4 * GiB, 4 * GiB}});
  EXPECT_GT(seen.size(), 32u);
  EXPECT_EQ(bp.hdr.loadflags & KASLR_FLAG, KASLR_FLAG);
  for (uint64_t a : seen) {
    EXPECT_GE(a, 16 * MiB) << "below the minimum";
    // The image ends at 0x5008000, just over 80 MiB, and a 64 MiB kernel placed at 16 MiB would
    // already reach past kInput. The lowest aligned start that passes is therefore 82 MiB.
    EXPECT_FALSE(a < kLoad + kInitSize && a + kNeeded > kInput) << "over the running image";
    // Rules out the aligned starts from 962 MiB to 1122 MiB.
    EXPECT_FALSE(a < 1 * GiB + 100 * MiB && a + kNeeded > 1 * GiB) << "over the initrd";
  }

  // What was avoided.
  const auto &avoid = kaslr.mem_avoid;
  EXPECT_EQ(avoid[MEM_AVOID_ZO_RANGE].start, kInput);
  // The range runs from the payload to the end of the init size: 0x5008000 - 0x3ed82cc = 0x112fd34
  // bytes.
  EXPECT_EQ(avoid[MEM_AVOID_ZO_RANGE].size, kLoad + kInitSize - kInput);
  EXPECT_EQ(avoid[MEM_AVOID_INITRD].start, 1 * GiB);
  EXPECT_EQ(avoid[MEM_AVOID_INITRD].size, 100 * MiB);
  EXPECT_EQ(avoid[MEM_AVOID_CMDLINE].start, boot_cmdline_ptr());
  // The added 1 is the terminating NUL: 19 characters give 20 bytes.
  EXPECT_EQ(avoid[MEM_AVOID_CMDLINE].size, std::string("console=ttyS0 quiet").size() + 1);
  EXPECT_EQ(avoid[MEM_AVOID_BOOTPARAMS].start, reinterpret_cast<uintptr_t>(page));
  EXPECT_EQ(avoid[MEM_AVOID_BOOTPARAMS].size, 4096u);
}

TEST_F(KaslrChoose, InitrdAboveFourGigabytes) {
  add_e820(4 * GiB, 1 * GiB);
  bp.hdr.ramdisk_image = 0;
  bp.ext_ramdisk_image = 1;          // 4 GiB
  bp.hdr.ramdisk_size = uint32_t(512 * MiB);
  bp.ext_ramdisk_size = 0;
  // The initrd fills the lower half of the only region. If the high address half were dropped, the
  // initrd would seem to lie at 0 and starts below 4.5 GiB would turn up here.
  auto seen = sweep({{4 * GiB + 512 * MiB, 512 * MiB}}, 16);
  EXPECT_FALSE(seen.empty());
}

TEST_F(KaslrChoose, CommandLineLimitsAndFailures) {
  struct Case {
    const char *cmdline;
    bool want_random;
    // Tells two failures apart: a search that ran and found no slot prints kInvalid before
    // kDisabled, while a limit or region list that rules out the search prints kDisabled alone.
    // For mem=64M, the minimum of 16 MiB plus 64 MiB gives 80 MiB, above the limit.
    bool want_invalid;
  } cases[] = {
      {"quiet", true, false},
      {"mem=4G", true, false},
      {"mem=64M", false, false},  // minimum + size exceeds the limit
      {"memmap=1M$1G,1M$2G,1M$3G,1M$4G,1M$5G", false, false},  // too many regions
      {"memmap=2G$1M", false, true},                             // covers all the memory: no slot
      {"mem=0 memmap=2G$1M", true, false},                       // parsing stopped before it
  };
  add_e820(1 * MiB, 2 * GiB);
  for (const auto &c : cases) {
    set_cmdline(c.cmdline);
    bp.hdr.loadflags = 0;
    choose();
    // The flag is expected even where the physical choice fails, because the virtual address is
    // still randomized.
    EXPECT_EQ(bp.hdr.loadflags & KASLR_FLAG, KASLR_FLAG) << c.cmdline;
    EXPECT_EQ(has(kDisabled), !c.want_random) << c.cmdline << ": " << console();
    EXPECT_EQ(has(kInvalid), c.want_invalid) << c.cmdline << ": " << console();
    if (c.want_random)
      EXPECT_EQ(out, expected_phys()) << c.cmdline;
    else
      EXPECT_EQ(out, kLoad) << c.cmdline;
    EXPECT_EQ(virt % (2 * MiB), 0u);
    EXPECT_GE(virt, 16 * MiB);
    EXPECT_LE(virt + kNeeded, 1 * GiB);
  }
}

// The only region starts at 2^47, so the 2^46 limit leaves nothing of it. The second run changes
// nothing but paging_la57, which shows that the limit depends on it.
TEST_F(KaslrChoose, MemoryLimitFollowsThePagingDepth) {
  add_e820(1ull << 47, 1 * GiB);
  choose();
  EXPECT_TRUE(has(kDisabled)) << "above 2^46 with 4-level paging";
  EXPECT_EQ(out, kLoad);
  paging_la57 = 1;
  sweep({{1ull << 47, 1 * GiB}}, 8);
}

TEST_F(KaslrChoose, GigabytePagesStayFree) {
  set_cmdline("hugepagesz=1G hugepages=2");
  add_e820(1 * MiB, 4 * GiB);
  // RAM spans 1 MiB to 4 GiB + 1 MiB and so holds three whole aligned gigabytes, starting at 1, 2
  // and 3 GiB. The two requested pages take the first two, which leaves the part below 1 GiB and
  // the part from 3 GiB up.
  auto seen = sweep({{16 * MiB, 1 * GiB - 16 * MiB}, {3 * GiB, 1 * GiB + 1 * MiB}}, 128);
  EXPECT_GT(seen.size(), 32u);
}

TEST_F(KaslrChoose, EfiMemoryMap) {
  // Attribute bits for mirrored and soft-reserved memory. The page count 262144 in the cases is 1
  // GiB in 4 KiB pages.
  constexpr uint64_t kMoreReliable = 0x10000, kSp = 0x40000;
  add_e820(1 * MiB, 64 * GiB);  // never used once an EFI signature is present
  struct Case {
    const char *what;
    std::vector<EfiDesc> descs;
    bool nosoftreserve;
    std::vector<mem_range> allowed;  // empty: no candidates
  } cases[] = {
      {"conventional only",
       {{7, 1 * GiB, 262144, 0}, {4, 2 * GiB, 262144, 0}, {1, 3 * GiB, 262144, 0}},
       false, {{1 * GiB, 1 * GiB}}},
      {"unaccepted counts like conventional", {{15, 4 * GiB, 262144, 0}}, false, {{4 * GiB, 1 * GiB}}},
      {"mirrored memory only, when some is mirrored",
       {{7, 1 * GiB, 262144, 0}, {7, 6 * GiB, 262144, kMoreReliable}, {4, 8 * GiB, 262144, kMoreReliable}},
       false, {{6 * GiB, 1 * GiB}}},
      {"soft-reserved is skipped", {{7, 1 * GiB, 262144, kSp}, {7, 3 * GiB, 262144, 0}}, false, {{3 * GiB, 1 * GiB}}},
      {"soft-reserved with nosoftreserve", {{7, 1 * GiB, 262144, kSp}}, true, {{1 * GiB, 1 * GiB}}},
      {"nothing usable", {{4, 1 * GiB, 262144, 0}}, false, {}},
  };
  for (const auto &c : cases) {
    mem.windows.clear();
    efi_map(c.descs);
    nosoftreserve = c.nosoftreserve;
    // sweep() does not fit here: it expects no kDisabled message, and expected_phys needs at least
    // one slot.
    if (c.allowed.empty()) {
      choose();
      EXPECT_TRUE(has(kDisabled)) << c.what;
      EXPECT_EQ(out, kLoad) << c.what;
    } else {
      sweep(c.allowed, 16);
    }
  }
}

TEST_F(KaslrChoose, UnreadableEfiMapGivesNothing) {
  add_e820(1 * MiB, 64 * GiB);
  struct Case {
    const char *what;
    uint32_t desc_size;
    uint32_t map_size;
  } cases[] = {
      {"descriptor size 0", 0, 480},
      {"map smaller than one descriptor", 48, 47},
      {"descriptors too small to hold their fields", 24, 480},
  };
  for (const auto &c : cases) {
    // The descriptor itself is usable and the sizes are spoiled afterwards, so a rejection can
    // only come from them. The large e820 region shows that there is no fallback once the EFI
    // signature is set.
    efi_map({{7, 1 * GiB, 262144, 0}}, 48);
    bp.efi_info.efi_memdesc_size = c.desc_size;
    bp.efi_info.efi_memmap_size = c.map_size;
    choose();
    EXPECT_TRUE(has(kDisabled)) << c.what;
    EXPECT_EQ(out, kLoad) << c.what;
  }
}

TEST_F(KaslrChoose, HandOverScratchAreasComeFirst) {
  add_e820(1 * MiB, 64 * GiB);
  uint8_t *kho = add_setup_data(0x5000000, SETUP_KEXEC_KHO, sizeof(kho_data));
  kho_scratch_range scratch[] = {{2 * GiB, 256 * MiB}, {5 * GiB, 128 * MiB}};
  mem.map(0x5100000, sizeof scratch);
  mem.put(0x5100000, scratch, sizeof scratch);
  kho_data d{0, 0, 0x5100000, sizeof scratch};
  // The node holds a copy of d, so a later change to d has to be copied in again to take effect.
  std::memcpy(kho, &d, sizeof d);
  sweep({{2 * GiB, 256 * MiB}, {5 * GiB, 128 * MiB}}, 32);

  d.scratch_size = 15;  // no whole pair: the next source (e820) is used
  std::memcpy(kho, &d, sizeof d);
  choose();
  EXPECT_EQ(out, expected_phys());
  // The scratch areas have at most 97 + 33 = 130 aligned starts for 64 MiB, while 64 GiB of RAM
  // has over 32000, so the bound separates the two sources clearly.
  EXPECT_GT(kaslr.slot_max, 10000u) << "the whole e820 RAM, not the scratch areas";
}

TEST_F(KaslrChoose, SratClipsToImmovableMemory) {
  constexpr uint64_t kRsdp = 0x7000000, kXsdt = 0x7002000, kSrat = 0x7003000;
  auto place = [this](uint64_t phys, const std::vector<uint8_t> &b) {
    mem.map(phys, b.size());
    mem.put(phys, b.data(), b.size());
  };
  place(kRsdp, make_rsdp(2, 0, kXsdt));
  place(kXsdt, make_table("XSDT", root_body<uint64_t>({kSrat})));
  place(kSrat, srat_of({{0, 2 * GiB, true}, {2 * GiB, 512 * MiB, false}, {6 * GiB, 2 * GiB, true}}));
  // The lookup starts from this address and follows the RSDP to the XSDT and on to the SRAT. Of
  // the three SRAT ranges only the 512 MiB at 2 GiB are not hot-pluggable, so they alone may be
  // used.
  bp.acpi_rsdp_addr = kRsdp;
  add_e820(1 * MiB, 8 * GiB);
  sweep({{2 * GiB, 512 * MiB}}, 32);

  set_cmdline("acpi=off");
  choose();
  // The tables are still in place, so the count of 0 comes from the option.
  EXPECT_EQ(kaslr.immovable_count, 0u);
}

TEST_F(KaslrChoose, NoSlotsIsInvalidThenDisabled) {
  add_e820(1 * MiB, 32 * MiB);  // smaller than the kernel proper
  choose();
  EXPECT_TRUE(has(kInvalid)) << console();
  EXPECT_TRUE(has(kDisabled)) << console();
  EXPECT_EQ(out, kLoad);
}

TEST_F(KaslrChoose, HeapExhaustionHalts) {
  add_e820(1 * MiB, 4 * GiB);
  // Leaves no free byte, so the command line copy cannot be allocated; the halt reaches the test
  // as a Halted exception.
  boot_heap.bump = boot_heap.end;
  EXPECT_THROW(choose(), Halted);
  EXPECT_TRUE(has("Failed to allocate space for tmp_cmdline")) << console();
}

TEST_F(KaslrChoose, CommandLineCopyIsReleased) {
  add_e820(1 * MiB, 4 * GiB);
  choose();
  EXPECT_EQ(boot_heap.live, 0);
}

// The window from 16 MiB to 1 GiB is 0x3f000000 bytes, and the highest start is 1 GiB minus the
// size: 1024 - 64 = 960 MiB, or 0x3c000000. For a size above the window an unsigned subtraction
// would wrap, so the last two cases check that the result stays at 16 MiB.
TEST_F(KaslrChoose, VirtualOffsetRange) {
  struct Case {
    uint64_t size;
    uint64_t want_max;
  } cases[] = {
      {64 * MiB, 0x3c000000},
      {2 * MiB, 0x3fe00000},
      {0x3f000000, 16 * MiB},   // exactly the window: 16 MiB only
      {0x3f000001, 16 * MiB},   // larger than the window: stays at 16 MiB
      {4 * GiB, 16 * MiB},
  };
  for (const auto &c : cases) {
    uint64_t lo = ~0ull, hi = 0;
    for (int i = 0; i < 2000; ++i) {
      entropy = {};
      entropy.rdrand_value = 0x9e3779b97f4a7c15ull * uint64_t(i + 1);
      uint64_t v = kaslr_find_random_virt_addr(c.size);
      EXPECT_EQ(v % (2 * MiB), 0u);
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    EXPECT_GE(lo, 16 * MiB) << c.size;
    EXPECT_LE(hi, c.want_max) << c.size;
    // With a maximum of 16 MiB there is a single slot and lo equals hi, so a spread is asked for
    // only above that.
    if (c.want_max > 16 * MiB) EXPECT_GT(hi, lo) << c.size;
  }
}

}  // namespace
}  // namespace zorva::test
