// The candidate memory of KASLR, from the first source that applies: the hand-over
// scratch areas of a previous kernel, the EFI memory map, or the e820 table.
#pragma once

#include <cstdint>
#include "kernel/boot/byte-span.h"

#include "kernel/boot/kaslr-state.h"
#include "kernel/include/boot-params.h"

namespace zorva {

// Feeds every candidate region through kaslr_process_region until the slot table is full.
void kaslr_process_memory(kaslr_state &s, const boot_params *bp, uint64_t minimum, uint64_t image_size);

// The EFI memory map source on its own: map holds descriptors desc_size bytes apart. Only
// descriptors marked more reliable qualify when any is; conventional and unaccepted
// memory qualify, soft-reserved memory only while stub_soft_reserve_enabled() is false.
// A map smaller than one descriptor, or descriptors too small to be read, give nothing.
void kaslr_process_efi_map(kaslr_state &s, const boot_params *bp, byte_span map,
                           uint32_t desc_size, uint64_t minimum, uint64_t image_size);

}  // namespace zorva
