// KASLR: a random 2 MiB-aligned physical address and virtual offset for the kernel proper.
#pragma once

#include <cstdint>

#include "kernel/boot/kaslr-state.h"

namespace zorva {

// The 1 GiB kernel mapping area, of which the first 16 MiB are never used.
inline constexpr uint64_t kKernelImageSize = 1ull << 30;
inline constexpr uint64_t kVirtualWindow = 0x3f000000;

// Chooses where the kernel proper of output_size bytes goes, from boot_params_ptr. input
// is the compressed payload inside the running image; *output enters as the aligned load
// address, *virt_addr as 16 MiB. With "nokaslr" (or no command line) nothing changes;
// otherwise loadflags gets KASLR_FLAG, *output becomes a random slot of usable memory
// when there is one, and *virt_addr a random offset in [16 MiB, 1 GiB - output_size].
// Halts only when the boot heap cannot hold the command-line copy.
void kaslr_choose_location(uint64_t input, uint64_t input_size, uint64_t *output, uint64_t output_size,
                           uint64_t *virt_addr);

// The state of the last choice, for inspection.
extern kaslr_state kaslr;

// The random physical address, or 0 (with its warnings) when there is none.
uint64_t kaslr_find_random_phys_addr(kaslr_state &s, uint64_t minimum, uint64_t image_size);

// A random 2 MiB-aligned virtual offset in [16 MiB, 1 GiB - image_size]; 16 MiB when the
// kernel proper is too large for any other.
uint64_t kaslr_find_random_virt_addr(uint64_t image_size);

}  // namespace zorva
