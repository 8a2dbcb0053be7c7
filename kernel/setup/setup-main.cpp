#include "kernel/setup/setup-main.h"

#include "kernel/include/image-layout.h"
#include "kernel/setup/bios-queries.h"
#include "kernel/setup/cpu-check.h"
#include "kernel/setup/protected-mode.h"
#include "kernel/setup/setup-cmdline.h"
#include "kernel/setup/setup-console.h"
#include "kernel/setup/setup-seam.h"
#include "kernel/setup/setup-state.h"
#include "kernel/setup/setup-string.h"
#include "kernel/setup/video.h"

namespace zorva::setup {

namespace {

constexpr uint16_t kOldCmdlineMagic = 0xa33f;
constexpr uint16_t kOldCmdlineMagicOffset = 0x20, kOldCmdlineOffsetOffset = 0x22;
constexpr uint16_t kOldCmdlineSegment = 0x9000;
constexpr uint16_t kStackSize = 1024;

// Tells the BIOS that the operating system runs in long mode.
void announce_long_mode() {
  BiosRegs in;
  bios_regs_init(in);
  in.ax = 0xec00;
  in.bx = 2;
  bios_call(0x15, &in, nullptr);
}

}  // namespace

void copy_boot_params() {
  setup_header &hdr = setup_boot_params.hdr;
  memcpy(&hdr, ds_pointer(IMAGE_SETUP_HEADER_OFFSET), sizeof(hdr));
  if (hdr.cmd_line_ptr) return;
  const uint16_t ds = data_segment();
  if (far_read16(ds, kOldCmdlineMagicOffset) != kOldCmdlineMagic) return;
  const uint16_t offset = far_read16(ds, kOldCmdlineOffsetOffset);
  const uint16_t seg = offset < hdr.setup_move_size ? ds : kOldCmdlineSegment;
  hdr.cmd_line_ptr = (uint32_t{seg} << 4) + offset;
}

void heap_init() {
  const setup_header &hdr = setup_boot_params.hdr;
  if (!(hdr.loadflags & CAN_USE_HEAP)) {
    setup_puts("WARNING: Ancient bootloader, some functionality may be limited!\n");
    return;
  }
  int32_t end = int32_t{hdr.heap_end_ptr} + 0x200;
  const int32_t below_stack = int32_t{stack_pointer()} - kStackSize;
  if (below_stack < end) end = below_stack;
  heap_end = static_cast<uint16_t>(end < 0 ? 0 : end);
}

void setup_main() {
  port_ops_install();
  copy_boot_params();
  setup_console_init();
  if (setup_option_present("debug")) setup_puts("early console in setup code\n");
  heap_init();

  if (cpu_validate()) {
    setup_puts("Unable to boot - please use a kernel appropriate for your CPU.\n");
    setup_halt();
  }
  announce_long_mode();
  memory_detect();
  keyboard_init();
  if (setup_cpu.level >= 6) ist_query();
  edd_probe();
  video_mode_select();
  protected_mode_enter();
}

}  // namespace zorva::setup
