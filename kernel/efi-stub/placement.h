// Where the kernel proper goes under EFI: a random 2 MiB-aligned physical slot from the
// firmware's free memory, a random virtual offset, the decompression into that slot, and
// the kernel's text made executable.
#pragma once

#include <cstdint>

#include "efi/efi.h"
#include "kernel/include/boot-params.h"

namespace zorva {

inline constexpr uint64_t kKernelMinAddress = 0x1000000;   // 16 MiB, also the default virtual address
inline constexpr uint64_t kKernelAlignment = 0x200000;     // 2 MiB
inline constexpr uint64_t kVirtualWindowSize = 0x3f000000;  // 1 GiB - 16 MiB

// Records in stub_mem_override_option the first of "mem=", "memmap=", "hugepages=" whose
// first occurrence starts a word of the command line (at its start or after a blank).
// A command line at address 0 counts as empty.
void stub_scan_mem_override(const char *cmdline);

// Slots of a descriptor: the number of align-aligned starts a with a >= alloc_min,
// a >= the region start and a + size - 1 <= min(region end, alloc_max). Only
// conventional memory that is not hot-pluggable (nor soft-reserved while that is
// avoided) counts; a descriptor without pages or whose range wraps past 2^64 has none.
// align_shift is log2 of the alignment; size is a whole number of pages, not 0.
uint64_t stub_count_slots(const EFI_MEMORY_DESCRIPTOR &d, uint64_t size, unsigned align_shift, uint64_t alloc_min,
                          uint64_t alloc_max);

// Allocates size bytes of memory_type at a random aligned address in
// [alloc_min (0: the alignment), alloc_max], the slot chosen as (slots x random) >> 32
// among all slots (only among mirrored memory when there is any). EFI_OUT_OF_RESOURCES
// when there is no slot; the firmware's status when it refuses the chosen one.
[[nodiscard]] EFI_STATUS stub_random_alloc(uint64_t size, uint64_t align, uint64_t *address, uint32_t random,
                                           EFI_MEMORY_TYPE memory_type, uint64_t alloc_min, uint64_t alloc_max);

// Makes the page-rounded range read-only and executable in the firmware's page tables
// (memory-attribute protocol, else DXE services; neither: nothing to do). Only the
// memory-attribute path can fail.
[[nodiscard]] EFI_STATUS stub_unprotect_range(uint64_t start, uint64_t size);

// Error callback of unpack_kernel: a level-4 warning with the message.
void stub_decompress_error(const char *message);

// The virtual address for a seed's high half: 16 MiB plus a 2 MiB-aligned offset within
// the window that still holds kernel_total_size bytes.
uint64_t stub_virtual_address(uint32_t seed_high, uint64_t kernel_total_size);

// 8 random bytes from the firmware's RNG protocol (default algorithm) into buffer.
[[nodiscard]] EFI_STATUS stub_get_random_bytes(uint64_t size, uint8_t *buffer);

struct PlacedKernel {
  uint64_t output;        // physical address of the kernel proper
  uint64_t entry_offset;  // of its entry point from output
};

// Chooses the placement (random unless nokaslr; physical slot fixed on old AMI firmware
// or with a memory override option), allocates it, decompresses the kernel proper there
// and makes its text executable. Sets loadflags bit 0x02 of bp when it randomised.
// EFI_LOAD_ERROR when decompression fails (the allocation is freed).
[[nodiscard]] EFI_STATUS stub_place_kernel(boot_params *bp, PlacedKernel *placed);

}  // namespace zorva
