// The C++ steps of the 64-bit head (before the image moves) and of the relocated entry.
#include <cstdint>

#include "kernel/boot/boot-idt.h"
#include "kernel/boot/cpu-seam.h"
#include "kernel/boot/decompressor-main.h"
#include "kernel/boot/head-defs.h"
#include "kernel/boot/ident-map.h"
#include "kernel/boot/paging-mode.h"
#include "kernel/boot/sev.h"
#include "kernel/include/boot-params.h"

namespace zorva {

// top: the spare page beyond the moved bytes that is to hold a new top-level table.
extern "C" void head64_prepare(boot_params *bp, void *top) {
  boot_idt_stage1_load();
  sev_guest_enable(bp);
  cpu_write_cr4(cpu_read_cr4() & CR4_KEEP);
  paging_mode_configure(bp, top);
}

extern "C" [[noreturn]] void relocated_main(boot_params *bp, uint64_t out) {
  boot_idt_stage2_load();
  ident_maps_init(bp);
  const uint64_t entry = decompressor_main(bp, out);
  asm volatile("jmp *%0" : : "r"(entry), "S"(bp) : "memory");
  __builtin_unreachable();
}

}  // namespace zorva
