// Unpacking the kernel proper: inflate the image's payload into the output buffer, place
// the ELF segments, and apply the relocation lists for the chosen virtual address.
#pragma once

#include <cstdint>

#include "kernel/boot/payload-inflate.h"

namespace zorva {

inline constexpr uint64_t UNPACK_FAILED = ~uint64_t{0};

// out: physical address of the output buffer, kernel_output_size() bytes, 2 MiB aligned.
// virt: the run-time counterpart of the link-time virtual start 0xffffffff81000000, as its
// offset above 0xffffffff80000000 (16 MiB means no relocation).
// Returns the entry point's offset from out, or UNPACK_FAILED after error() for a failed
// decompression (gzip header, input exhausted, inflate error, heap exhausted). A kernel
// proper that cannot be placed or relocated (not ELF, misaligned or misplaced segments,
// damaged relocation lists, a relocation outside the kernel) halts in boot_error_halt.
uint64_t unpack_kernel(uint64_t out, uint64_t virt, decompress_error_fn error);

}  // namespace zorva
