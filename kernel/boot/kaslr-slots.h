// Candidate memory turned into 2 MiB slots, and the random pick among them.
#pragma once

#include <cstdint>

#include "kernel/boot/kaslr-state.h"
#include "kernel/include/boot-params.h"

namespace zorva {

// Stores [start, start + size) as slot areas for an image of image_size bytes (size must
// hold it), keeping max_gb_huge_pages whole 1 GiB pages out; no more than 100 areas.
void kaslr_add_slot_area(kaslr_state &s, mem_range region, uint64_t image_size);

// Adds the slots of [start, start + size) above minimum and below the memory limit,
// around every avoided range.
void kaslr_scan_region(kaslr_state &s, const boot_params *bp, uint64_t start, uint64_t size, uint64_t minimum,
                       uint64_t image_size);

// Scans the region, or with an immovable list its intersections with that list. True
// once the slot table is full.
bool kaslr_process_region(kaslr_state &s, const boot_params *bp, mem_range region, uint64_t minimum,
                          uint64_t image_size);

// The address of slot `slot` (counted over all areas in order), or 0 past the last.
uint64_t kaslr_slot_address(const kaslr_state &s, uint64_t slot);

}  // namespace zorva
