#include "kernel/setup/bios-queries.h"
#include "kernel/setup/setup-seam.h"
#include "kernel/setup/setup-state.h"
#include "kernel/setup/setup-string.h"

namespace zorva::setup {

namespace {

constexpr uint32_t kSmap = 0x534d4150;  // "SMAP"

void detect_e820() {
  boot_e820_entry buf;
  BiosRegs in, out;
  bios_regs_init(in);
  in.ax = 0xe820;
  in.cx = sizeof(buf);
  in.edx = kSmap;
  in.di = ds_offset(&buf);
  uint8_t count = 0;
  boot_e820_entry *table = setup_boot_params.e820_table;
  do {
    bios_call(0x15, &in, &out);
    if (out.eflags & kFlagCarry) break;
    if (out.eax != kSmap) {
      // Not an E820 answer after all: nothing read so far can be trusted.
      count = 0;
      break;
    }
    table[count++] = buf;
    in.ebx = out.ebx;
  } while (in.ebx && count < E820_MAX_ENTRIES_ZEROPAGE);
  setup_boot_params.e820_entries = count;
}

void detect_e801() {
  BiosRegs in, out;
  bios_regs_init(in);
  in.ax = 0xe801;
  bios_call(0x15, &in, &out);
  if (out.eflags & kFlagCarry) return;
  if (out.cx || out.dx) {
    out.ax = out.cx;
    out.bx = out.dx;
  }
  if (out.ax > 15 * 1024) return;
  // Memory above 16 MiB counts only when nothing is missing below it.
  setup_boot_params.alt_mem_k = out.ax == 15 * 1024 ? (uint32_t{out.bx} << 6) + out.ax : out.ax;
}

void detect_88() {
  BiosRegs in, out;
  bios_regs_init(in);
  in.ah = 0x88;
  bios_call(0x15, &in, &out);
  setup_boot_params.screen_info.ext_mem_k = out.ax;
}

}  // namespace

void memory_detect() {
  detect_e820();
  detect_e801();
  detect_88();
}

void keyboard_init() {
  BiosRegs in, out;
  bios_regs_init(in);
  in.ah = 0x02;
  bios_call(0x16, &in, &out);
  setup_boot_params.kbd_status = out.al;

  bios_regs_init(in);
  in.ax = 0x0305;
  bios_call(0x16, &in, nullptr);
}

void ist_query() {
  BiosRegs in, out;
  bios_regs_init(in);
  in.ax = 0xe980;
  in.edx = 0x47534943;  // "GSIC"
  bios_call(0x15, &in, &out);
  setup_boot_params.ist_info = {out.eax, out.ebx, out.ecx, out.edx};
}

}  // namespace zorva::setup
