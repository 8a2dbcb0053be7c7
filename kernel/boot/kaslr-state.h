// The state of one KASLR choice: avoided ranges, memory limits from the command line,
// the immovable list, and the slot table.
#pragma once

#include <cstdint>

#include "kernel/boot/mem-range.h"

namespace zorva {

// Avoided ranges, in this order; an entry not filled has size 0 and never overlaps.
enum mem_avoid_index : unsigned {
  MEM_AVOID_ZO_RANGE = 0,  // the running image and its decompression buffer
  MEM_AVOID_INITRD,
  MEM_AVOID_CMDLINE,
  MEM_AVOID_BOOTPARAMS,
  MEM_AVOID_MEMMAP_BEGIN,  // up to four "memmap=" regions
  MEM_AVOID_MAX = MEM_AVOID_MEMMAP_BEGIN + 4,
};
inline constexpr unsigned kMaxMemmapRegions = MEM_AVOID_MAX - MEM_AVOID_MEMMAP_BEGIN;

// num consecutive 2 MiB-aligned start addresses addr, addr + 2 MiB, ...
struct slot_area {
  uint64_t addr;
  uint64_t num;
};
inline constexpr uint32_t kMaxSlotAreas = 100;

inline constexpr uint64_t kSlotAlign = 2ull << 20;  // 2 MiB
inline constexpr uint64_t kGbPage = 1ull << 30;

struct kaslr_state {
  mem_range mem_avoid[MEM_AVOID_MAX];
  unsigned memmap_regions;     // "memmap=" regions stored so far
  bool memmap_too_large;       // more "memmap=" regions were given than fit

  uint64_t mem_limit;          // 2^46 or 2^52; "mem=" and size-only "memmap=" lower it
  bool gb_huge_pages;          // "hugepagesz=1G" seen
  uint64_t max_gb_huge_pages;  // whole 1 GiB pages to keep free

  const mem_range *immovable;  // SRAT clipping; none while the count is 0
  uint32_t immovable_count;

  slot_area slot_areas[kMaxSlotAreas];
  uint32_t slot_area_index;
  uint64_t slot_max;           // total slots of all areas
};

constexpr uint64_t round_up_pow2(uint64_t v, uint64_t align) { return (v + align - 1) & ~(align - 1); }
constexpr uint64_t round_down_pow2(uint64_t v, uint64_t align) { return v & ~(align - 1); }

}  // namespace zorva
