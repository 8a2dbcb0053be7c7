/*
 * Records the fixed ranges in the KASLR state, then answers overlap queries against them and the
 * setup_data list, which is walked afresh on each query. Every candidate passes through one filter
 * that keeps the lowest-starting overlap.
 */
#include "kernel/boot/mem-avoid.h"

#include "kernel/boot/phys-read.h"
#include "kernel/boot/setup-data-walk.h"

namespace zorva {

namespace {

constexpr uint64_t kCmdlineMax = 2047;

uint64_t phys_strnlen(uint64_t s, uint64_t max) {
  // Without a NUL the count stops at max, so the command-line range is at most 2047 + 1 bytes.
  uint64_t n = 0;
  while (n < max && phys_read<uint8_t>(s + n)) ++n;
  return n;
}

// Keeps r in *best when it overlaps [start, end) and starts below every range kept so far.
void consider(mem_range r, uint64_t start, uint64_t end, mem_range *best, bool *found) {
  // Ranges are half-open: one that ends exactly at start, or begins at end, does not overlap.
  if (!r.size || r.start >= end || mem_range_end(r.start, r.size) <= start) return;
  // *best is read only after a find, so it may come in uninitialised; of equal starts the first is
  // kept.
  if (*found && r.start >= best->start) return;
  *best = r;
  *found = true;
}

}  // namespace

void mem_avoid_init(kaslr_state &s, const boot_params *bp, uint64_t input, uint64_t output, uint64_t cmdline) {
  // With input 0x3000000, output 0x1000000 and init_size 0x2800000 the range ends at 0x3800000, so
  // its size is 0x800000.
  s.mem_avoid[MEM_AVOID_ZO_RANGE] = {input, output + bp->hdr.init_size - input};
  s.mem_avoid[MEM_AVOID_INITRD] = {boot_params_ramdisk_image(*bp), boot_params_ramdisk_size(*bp)};
  if (cmdline) s.mem_avoid[MEM_AVOID_CMDLINE] = {cmdline, phys_strnlen(cmdline, kCmdlineMax) + 1};
  s.mem_avoid[MEM_AVOID_BOOTPARAMS] = {reinterpret_cast<uintptr_t>(bp), sizeof(boot_params)};
}

bool mem_avoid_overlap(const kaslr_state &s, const boot_params *bp, uint64_t start, uint64_t end,
                       mem_range *overlap) {
  bool found = false;
  for (const mem_range &r : s.mem_avoid) consider(r, start, end, overlap, &found);

  for (setup_node node : setup_data_nodes(bp)) {
    consider({node.addr, sizeof(setup_data) + uint64_t{node.len}}, start, end, overlap, &found);
    // The data an indirect node points to; a node too short to hold the pointer names none.
    if (node.type == SETUP_INDIRECT && node.len >= sizeof(setup_indirect)) {
      uint64_t payload = node.payload();
      if (phys_read<uint32_t>(payload + offsetof(setup_indirect, type)) != SETUP_INDIRECT)
        consider({phys_read<uint64_t>(payload + offsetof(setup_indirect, addr)),
                  phys_read<uint64_t>(payload + offsetof(setup_indirect, len))},
                 start, end, overlap, &found);
    }
  }
  return found;
}

}  // namespace zorva
