// The paging depth of the boot-protocol path: 5-level paging when the processor has it
// and the command line does not say "no5lvl", else 4-level.
#pragma once

#include <cstdint>

#include "kernel/include/boot-params.h"

namespace zorva {

// Run by the 64-bit head before the image moves itself (System V). Sanitises bp when its
// sentinel is set and makes it the active page (boot_params_ptr), records the wanted
// depth in paging_la57, paging_top_shift and paging_p4d_entries, and when the depth in
// force differs switches it: through the toggle trampoline in 8 KiB of low memory that it
// borrows and gives back byte for byte, ending with CR3 = top, the 4 KiB page that then
// holds the top-level table.
extern "C" void paging_mode_configure(boot_params *bp, void *top);

// Where the borrowed 8 KiB go: 4 KiB-aligned, below 640 KiB and the EBDA, at the top of
// the highest e820 RAM entry that holds them, else just below the limit.
uint64_t paging_trampoline_area(const boot_params *bp);

}  // namespace zorva
