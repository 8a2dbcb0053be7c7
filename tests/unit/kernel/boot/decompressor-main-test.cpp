// decompressor_main: the boot parameters it fixes up, the checks of the chosen place, and
// the whole unpack on the boot-protocol path (with "nokaslr", so the place is known).
#include "kernel/boot/decompressor-main.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include "kernel/boot/boot-idt.h"
#include "kernel/boot/boot-params-sanitise.h"
#include "kernel/boot/early-console.h"
#include "kernel/boot/sev.h"
#include "tests/unit/kernel/boot/decompressor-fixture.h"

namespace zorva::test {
namespace {

constexpr uint64_t kImagePhys = 0x10000000;  // where the running image's data "lies"

class DecompressorMainTest : public DecompressorTest {
 protected:
  alignas(4096) uint8_t page[4096] = {};
  boot_params &bp = *reinterpret_cast<boot_params *>(page);

  void SetUp() override {
    DecompressorTest::SetUp();
    ptr_to_phys_hook = [](const volatile void *) { return kImagePhys; };
    bp.acpi_rsdp_addr = 0xf0000;  // found already: no ACPI scan
    // A kernel proper of one segment at its load address, entry 0x10 into it.
    std::vector<uint8_t> text(0x200, 0x90);
    use_payload(with_lists(build_elf(RELOC_LINK_PHYS + 0x10, {{0, 0x1000, text}}), {}, {}), 0x2000, 0x200);
  }

  // The command line below 4 GiB, as a BIOS loader places it: sanitising keeps only the
  // low half of its address. The command-line finders read it at its address.
  void set_cmdline(const std::string &text) {
    static char *low_page = static_cast<char *>(
        mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0));
    ASSERT_NE(low_page, MAP_FAILED);
    ASSERT_LT(text.size(), 4096u);
    std::memcpy(low_page, text.c_str(), text.size() + 1);
    bp.hdr.cmd_line_ptr = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(low_page));
    bp.ext_cmd_line_ptr = 0;
  }

  // The halt message, or "" when decompressor_main returned (its result in *entry).
  std::string run(uint64_t out, uint64_t *entry = nullptr) {
    try {
      uint64_t e = decompressor_main(&bp, out);
      if (entry) *entry = e;
    } catch (const Halted &h) {
      return h.console;
    }
    return "";
  }
};

TEST_F(DecompressorMainTest, UnpacksAtTheLoadAddressAndReturnsTheEntry) {
  set_cmdline("nokaslr");
  bp.hdr.loadflags = 0x03;
  uint64_t entry = 0;
  EXPECT_EQ(run(kOutPhys, &entry), "");
  EXPECT_EQ(entry, kOutPhys + 0x10);
  EXPECT_EQ(placed(0)[0x1ff], 0x90);
  EXPECT_EQ(bp.hdr.loadflags, 0x01);  // not randomised
  EXPECT_EQ(boot_params_ptr, &bp);
  EXPECT_EQ(boot_heap.end, boot_heap.start + BOOT_HEAP_SIZE);
}

// After unpacking the boot IDT is dropped (limit 0, base 0), and NMIs seen while it was
// loaded are reported once, in decimal; none are not mentioned.
TEST_F(DecompressorMainTest, DropsTheBootIdtAndReportsSpuriousNmis) {
  static idt_register loaded;
  cpu_hooks.load_idt = [](const void *d) { std::memcpy(&loaded, d, sizeof loaded); };
  set_cmdline("nokaslr");
  for (uint32_t count : {0u, 1u, 12u}) {
    SCOPED_TRACE(count);
    mem.console.clear();
    loaded = {0xffff, 0xdead};
    boot_nmi_count = count;
    EXPECT_EQ(run(kOutPhys), "");
    EXPECT_EQ(+loaded.limit, 0);
    EXPECT_EQ(+loaded.base, 0u);
    const std::string line = "Spurious early NMIs ignored: " + std::to_string(count) + "\r\n";
    const size_t at = mem.console.find("Spurious early NMIs");
    if (count)
      EXPECT_EQ(mem.console.substr(at == std::string::npos ? 0 : at), line) << mem.console;
    else
      EXPECT_EQ(at, std::string::npos) << mem.console;
  }
  boot_nmi_count = 0;
}

// The screen the loader describes is used, except in an SEV-ES guest, which writes no
// VGA memory.
TEST_F(DecompressorMainTest, AnSevEsGuestGetsNoVgaConsole) {
  set_cmdline("nokaslr");
  bp.screen_info.orig_video_lines = 25;
  bp.screen_info.orig_video_cols = 80;
  for (uint64_t status : {uint64_t{0}, uint64_t{0x1}, uint64_t{0x3}}) {
    SCOPED_TRACE(status);
    sev_status = status;
    EXPECT_EQ(run(kOutPhys), "");
    EXPECT_EQ(vga_lines, status & 0x2 ? 0u : 25u);
    EXPECT_EQ(vga_cols, status & 0x2 ? 0u : 80u);
  }
  sev_status = 0;
}

TEST_F(DecompressorMainTest, TheLaterMemEncryptWordWins) {
  struct Case {
    const char *cmdline;  // nullptr: none
    bool flag;
  } cases[] = {
      {"nokaslr mem_encrypt=off mem_encrypt=on", true},
      {"nokaslr mem_encrypt=on mem_encrypt=off", false},
      {"nokaslr mem_encrypt=on", true},
      {"nokaslr", false},
      {nullptr, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.cmdline ? c.cmdline : "(none)");
    bp.hdr.xloadflags = 0x7f;
    if (c.cmdline)
      set_cmdline(c.cmdline);
    else
      bp.hdr.cmd_line_ptr = bp.ext_cmd_line_ptr = 0;
    EXPECT_EQ(run(kOutPhys), "");
    EXPECT_EQ(bp.hdr.xloadflags, c.flag ? 0xff : 0x7f);
  }
}

TEST_F(DecompressorMainTest, ChecksThePlaceBeforeUnpacking) {
  struct Case {
    const char *what;
    uint64_t out;
    uint64_t heap_phys;
    uint64_t total_size;
    const char *halt;
  } cases[] = {
      {"output not 2 MiB aligned", kOutPhys + 0x1000, kImagePhys, 0x2000,
       "Destination physical address inappropriately aligned"},
      {"image at 2^46", kOutPhys, uint64_t{1} << 46, 0x2000, "Destination address too large"},
      {"kernel reaching past 1 GiB of virtual space", kOutPhys, kImagePhys, 0x3f000001,
       "Destination virtual address is beyond the kernel mapping area"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    static uint64_t heap_phys;
    heap_phys = c.heap_phys;
    ptr_to_phys_hook = [](const volatile void *) { return heap_phys; };
    payload_constants k = constants;
    k.kernel_total_size = c.total_size;
    kernel_payload_set(gz.data(), k);  // the halt comes before any output is written
    set_cmdline("nokaslr");
    std::fill(mem.out.begin(), mem.out.end(), 0xcc);
    std::string halt = run(c.out);
    EXPECT_NE(halt.find(c.halt), std::string::npos) << halt;
    EXPECT_EQ(mem.out[0], 0xcc);
  }
}

TEST_F(DecompressorMainTest, SentinelZeroLeavesTheBootParametersAlone) {
  for (size_t i = 0; i < sizeof page; ++i) page[i] = static_cast<uint8_t>(i * 13 + 1);
  bp.sentinel = 0;
  set_cmdline("nokaslr");
  bp.hdr.loadflags &= static_cast<uint8_t>(~0x02);
  bp.hdr.xloadflags = 0;
  const std::vector<uint8_t> before(page, page + sizeof page);
  EXPECT_EQ(run(kOutPhys), "");
  // The cursor moves as the console prints; nothing else changes.
  for (size_t i = 2; i < sizeof page; ++i) EXPECT_EQ(page[i], before[i]) << "offset " << i;
}

TEST_F(DecompressorMainTest, NonZeroSentinelSanitises) {
  set_cmdline("nokaslr");
  bp.sentinel = 0xff;
  bp.edid_info.dummy[5] = 7;
  bp.ext_ramdisk_image = 1;
  bp.kbd_status = 3;
  bp.alt_mem_k = 0x8000;
  EXPECT_EQ(run(kOutPhys), "");
  EXPECT_EQ(bp.sentinel, 0);
  EXPECT_EQ(bp.edid_info.dummy[5], 0);
  EXPECT_EQ(bp.ext_ramdisk_image, 0u);
  EXPECT_EQ(bp.kbd_status, 0);
  EXPECT_EQ(bp.alt_mem_k, 0x8000u);
  EXPECT_EQ(bp.acpi_rsdp_addr, 0u);  // dropped, and no RSDP in the fake BIOS areas
}

// Sanitising keeps exactly the 20 ranges loaders fill.
TEST(BootParamsSanitise, KeepsExactlyTheLoaderFilledRanges) {
  struct Range {
    size_t offset, length;
  } kept[] = {{0x000, 0x40}, {0x040, 0x14}, {0x058, 8},     {0x060, 0x10},  {0x080, 0x10},
              {0x090, 0x10}, {0x0a0, 0x10}, {0x0b0, 0x10},  {0x1c0, 0x20},  {0x1e0, 4},
              {0x1e4, 4},    {0x1e8, 1},    {0x1e9, 1},     {0x1ea, 1},     {0x290, 0x40},
              {0x1ec, 1},    {0x1f1, 0x7b}, {0x2d0, 0xa00}, {0xd00, 0x1ec}, {0x13c, 4}};
  alignas(4096) uint8_t page[4096];
  alignas(4096) uint8_t scratch[4096];
  for (size_t i = 0; i < sizeof page; ++i) page[i] = static_cast<uint8_t>(i % 251 + 1);
  boot_params_sanitise(reinterpret_cast<boot_params *>(page), scratch);
  for (size_t i = 0; i < sizeof page; ++i) {
    bool keep = false;
    for (const Range &r : kept) keep |= i >= r.offset && i < r.offset + r.length;
    EXPECT_EQ(page[i], keep ? static_cast<uint8_t>(i % 251 + 1) : 0) << "offset " << i;
  }
}

}  // namespace
}  // namespace zorva::test
