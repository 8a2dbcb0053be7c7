// The setup from setup_main to the jump into the 32-bit start on a scripted PC: the header
// copy with the old command-line protocol, the heap, the processor check, and the
// boot_params page the 32-bit start receives.
#include <gtest/gtest.h>

#include <cstring>

#include "kernel/setup/cpu-check.h"
#include "kernel/setup/setup-main.h"
#include "kernel/setup/setup-state.h"
#include "tests/unit/kernel/setup/scripted-pc.h"

namespace zorva::setup::test {
namespace {

// The fixture places a setup header in the fake's memory and scripts the BIOS answers that
// setup_main asks for, on top of the video, keyboard and clock of ScriptedPc. Tests edit that
// header or the command line, then let setup_main run until Jumped or Halted is thrown, and read
// the outcome from setup_boot_params and bios.screen. The command-line and heap tests skip the
// full run and call copy_boot_params or heap_init directly.
constexpr uint32_t kAll = 0x07008161, kLm = 1u << 29;

class SetupMainTest : public FakeBiosTest {
 protected:
  // Its BIOS handlers capture this object's address, so it must stay in place while the test runs.
  // bios belongs to the base class and so exists before it.
  ScriptedPc pc{bios};

  SetupMainTest() {
    load_header();
    bios.set_cpu("GenuineIntel", 0x906e9, kAll, 0, kLm);
    // With the gate already open, a20_enable has nothing to do and no method needs scripting.
    bios.a20 = true;
    bios.on(0x15, ax_is(0xec00), [](const BiosRegs &in, BiosRegs &) { EXPECT_EQ(in.bx, 2); });
    // EBX is the continuation value and here doubles as the map index: 0 returns the first entry
    // and 1, then 1 returns the second entry and 0, which ends the walk. EAX must carry the "SMAP"
    // signature.
    bios.on(0x15, ax_is(0xe820), [](const BiosRegs &in, BiosRegs &out) {
      const boot_e820_entry map[] = {{0, 0x9fc00, 1}, {0x100000, 0x1ff00000, 1}};
      std::memcpy(ds_pointer(in.di), &map[in.ebx], 20);
      out.eax = 0x534d4150;
      out.ebx = in.ebx + 1 < 2 ? in.ebx + 1 : 0;
      clear_carry(out);
    });
    // AX counts KiB from 1 to 16 MiB and BX counts 64 KiB blocks above that. CX and DX are zero,
    // so the expected total rests on AX and BX.
    bios.on(0x15, ax_is(0xe801), [](const BiosRegs &, BiosRegs &out) {
      out.ax = 0x3c00;
      out.bx = 0x1f00;
      out.cx = out.dx = 0;
      clear_carry(out);
    });
    bios.on(0x15, ah_is(0x88), [](const BiosRegs &, BiosRegs &out) { out.ax = 0xfc00; });
    bios.on(0x15, ax_is(0xe980), [](const BiosRegs &, BiosRegs &) {});
    bios.on(0x16, ah_is(0x02), [](const BiosRegs &, BiosRegs &out) { out.al = 0x10; });
    bios.on(0x16, ax_is(0x0305), [](const BiosRegs &, BiosRegs &) {});
    // Accepts every disk call but fills in no register.
    bios.on(0x13, [](const BiosRegs &) { return true; }, [](const BiosRegs &, BiosRegs &) {});
  }

  Jumped run() {
    try {
      setup_main();
    } catch (const Jumped &j) {
      return j;
    }
    ADD_FAILURE() << "setup_main did not reach the 32-bit start";
    return {};
  }
  // Refers to the header in the fake's memory, not to the copy in setup_boot_params, so edits must
  // be made before copy_boot_params or setup_main runs.
  setup_header &image_header() { return *reinterpret_cast<setup_header *>(bios.at(bios.ds, 0x1f1)); }
};

TEST_F(SetupMainTest, ReachesThe32BitStartWithTheBootParameters) {
  set_cmdline("console=ttyS0 quiet");
  image_header().ramdisk_image = 0x7f00000;
  image_header().ramdisk_size = 0x1234;
  image_header().type_of_loader = 0xb0;
  const Jumped j = run();
  EXPECT_EQ(j.entry, 0x100000u);
  EXPECT_EQ(j.boot_params, (uint32_t{bios.ds} << 4) + ds_offset(&setup_boot_params));
  const boot_params &bp = setup_boot_params;
  // The header as the loader left it; only vid_mode is the setup's own.
  setup_header loaded = image_header();
  // vid_mode is taken from the result so that memcmp can compare the rest of the header byte for
  // byte.
  loaded.vid_mode = bp.hdr.vid_mode;
  EXPECT_EQ(std::memcmp(&bp.hdr, &loaded, sizeof(setup_header)), 0);
  EXPECT_EQ(bp.e820_entries, 2);
  EXPECT_EQ(uint64_t{bp.e820_table[1].size}, 0x1ff00000u);
  // 0x1f00 * 64 + 0x3c00 = 507904 + 15360 = 523264 KiB, which is 511 MiB.
  EXPECT_EQ(bp.alt_mem_k, 0x1f00u * 64 + 0x3c00);
  EXPECT_EQ(bp.screen_info.ext_mem_k, 0xfc00);
  EXPECT_EQ(bp.kbd_status, 0x10);
  EXPECT_EQ(bp.hdr.vid_mode, 0x0f00);
  EXPECT_EQ(bp.screen_info.orig_video_lines, 25);
  EXPECT_EQ(bios.calls_of(0x15, 0xe9).size(), 1u);  // SpeedStep: level 64 is at least 6
  EXPECT_EQ(bios.screen, "");  // quiet: no EDD line
  EXPECT_EQ(heap_end, 0x9000);
}

// The setup's segment starts at 0x10000, with the magic at offset 0x20 and the line's offset at
// 0x22. In the last row 0x9000 is added to 0x90000, giving 0x99000.
TEST_F(SetupMainTest, OldCommandLineProtocol) {
  struct Case {
    const char *name;
    uint32_t cmd_line_ptr;
    uint16_t cl_offset;
    uint32_t want;
  } cases[] = {
      {"the header's pointer wins", 0x20000, 0x4000, 0x20000},
      {"an offset in the setup's segment", 0, 0x4000, 0x10000 + 0x4000},
      {"an offset beyond setup_move_size is in segment 0x9000", 0, 0x9000, 0x99000},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const uint16_t magic = 0xa33f;
    bios.put(0x10000 + 0x20, &magic, 2);
    bios.put(0x10000 + 0x22, &c.cl_offset, 2);
    image_header().cmd_line_ptr = c.cmd_line_ptr;
    copy_boot_params();
    EXPECT_EQ(setup_boot_params.hdr.cmd_line_ptr, c.want);
  }
  // Without the magic there is no command line.
  const uint16_t none = 0;
  // The offset from the last row is still in memory at 0x10022, so the missing magic alone must
  // keep it from being used.
  bios.put(0x10020, &none, 2);
  image_header().cmd_line_ptr = 0;
  copy_boot_params();
  EXPECT_EQ(setup_boot_params.hdr.cmd_line_ptr, 0u);
}

// The end is the lower of heap_end_ptr + 0x200 and sp - 1024. With sp at 0xf000 the stack's limit
// is 0xec00 and 0x9000 wins; with sp at 0x9000 it is 0x8c00, which wins instead.
TEST_F(SetupMainTest, HeapFromTheLoader) {
  struct Case {
    uint16_t heap_end_ptr;
    bool can_use_heap;
    uint16_t sp;
    uint16_t heap_end;
  } cases[] = {
      {0x9000 - 0x200, true, 0xf000, 0x9000},
      {0x9000 - 0x200, true, 0x9000, 0x9000 - 1024},  // the stack's 1 KiB stays free
      {0x9000 - 0x200, false, 0xf000, kSetupEnd},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.sp);
    bios.screen.clear();
    // Without this reset the last row would start from the previous row's value and could not show
    // that heap_init leaves kSetupEnd alone when the loader grants no heap.
    heap_end = kSetupEnd;
    bios.sp = c.sp;
    setup_boot_params.hdr.heap_end_ptr = c.heap_end_ptr;
    setup_boot_params.hdr.loadflags = c.can_use_heap ? CAN_USE_HEAP : 0;
    heap_init();
    EXPECT_EQ(heap_end, c.heap_end);
    EXPECT_EQ(bios.screen.empty(), c.can_use_heap);
  }
  // The screen is cleared at the start of each row, so this reads the last row's output; the row
  // without CAN_USE_HEAP has to stay last.
  EXPECT_EQ(bios.screen, "WARNING: Ancient bootloader, some functionality may be limited!\r\n");
}

TEST_F(SetupMainTest, DebugAndTheEddLine) {
  set_cmdline("debug");
  run();
  EXPECT_EQ(bios.screen, "early console in setup code\r\nProbing EDD (edd=off to disable)... ok\r\n");
}

TEST_F(SetupMainTest, AnUnfitProcessorStops) {
  bios.set_cpu("GenuineIntel", 0x906e9, kAll & ~(1u << 15), 0, kLm);
  // Called directly because run() expects a jump. The second message line comes on top of the one
  // cpu_validate prints by itself.
  EXPECT_THROW(setup_main(), Halted);
  EXPECT_EQ(bios.screen,
            "This kernel requires the following features not present on the CPU:\r\ncmov \r\n"
            "Unable to boot - please use a kernel appropriate for your CPU.\r\n");
}

}  // namespace
}  // namespace zorva::setup::test
