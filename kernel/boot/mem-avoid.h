// The memory KASLR must not place the kernel proper over.
#pragma once

#include <cstdint>

#include "kernel/boot/kaslr-state.h"
#include "kernel/include/boot-params.h"

namespace zorva {

// Avoided ranges 0 to 3: [input, output + init_size) (the running image up to the end of
// its decompression buffer), the initrd, the command line (cmdline, 0 for none) with its
// NUL, and the boot parameters page.
void mem_avoid_init(kaslr_state &s, const boot_params *bp, uint64_t input, uint64_t output, uint64_t cmdline);

// Among the avoided ranges, every setup_data node and, for an indirect node, the data it
// points to, the one with the lowest start that overlaps [start, end). False when none
// does.
bool mem_avoid_overlap(const kaslr_state &s, const boot_params *bp, uint64_t start, uint64_t end,
                       mem_range *overlap);

}  // namespace zorva
