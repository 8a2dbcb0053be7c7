#include "kernel/boot/kaslr-slots.h"

#include "kernel/boot/mem-avoid.h"

namespace zorva {

namespace {

void store_slot_area(kaslr_state &s, uint64_t addr, uint64_t size, uint64_t image_size) {
  if (s.slot_area_index == kMaxSlotAreas) return;
  uint64_t num = ((size - image_size) >> 21) + 1;
  s.slot_areas[s.slot_area_index++] = {addr, num};
  s.slot_max += num;
}

bool slot_table_full(const kaslr_state &s) { return s.slot_area_index == kMaxSlotAreas; }

}  // namespace

void kaslr_add_slot_area(kaslr_state &s, mem_range region, uint64_t image_size) {
  uint64_t start = region.start;
  uint64_t end = start + region.size;
  if (!s.max_gb_huge_pages) {
    store_slot_area(s, start, region.size, image_size);
    return;
  }

  uint64_t g0 = round_up_pow2(start, kGbPage);
  uint64_t g1 = round_down_pow2(end, kGbPage);
  if (g0 >= g1) {  // no whole 1 GiB page inside
    store_slot_area(s, start, region.size, image_size);
    return;
  }

  if (g0 >= start + image_size) store_slot_area(s, start, g0 - start, image_size);

  uint64_t pages = (g1 - g0) / kGbPage;
  uint64_t tail;
  if (s.max_gb_huge_pages >= pages) {
    tail = g1;
    s.max_gb_huge_pages -= pages;
  } else {
    tail = g0 + s.max_gb_huge_pages * kGbPage;
    s.max_gb_huge_pages = 0;
  }
  if (end >= tail + image_size) store_slot_area(s, tail, end - tail, image_size);
}

void kaslr_scan_region(kaslr_state &s, const boot_params *bp, uint64_t start, uint64_t size, uint64_t minimum,
                       uint64_t image_size) {
  if (slot_table_full(s)) return;
  uint64_t cur = start > minimum ? start : minimum;
  uint64_t end = mem_range_end(start, size);
  if (end > s.mem_limit) end = s.mem_limit;

  for (;;) {
    // end is at most the memory limit, so rounding a cur at or below it cannot wrap.
    if (cur > end) return;
    cur = round_up_pow2(cur, kSlotAlign);
    if (end < cur || end - cur < image_size) return;

    mem_range overlap;
    if (!mem_avoid_overlap(s, bp, cur, end, &overlap)) {
      kaslr_add_slot_area(s, {cur, end - cur}, image_size);
      return;
    }
    if (overlap.start > cur && overlap.start - cur >= image_size) {
      kaslr_add_slot_area(s, {cur, overlap.start - cur}, image_size);
      if (slot_table_full(s)) return;
    }
    cur = mem_range_end(overlap.start, overlap.size);
  }
}

bool kaslr_process_region(kaslr_state &s, const boot_params *bp, mem_range region, uint64_t minimum,
                          uint64_t image_size) {
  if (!s.immovable_count) {
    kaslr_scan_region(s, bp, region.start, region.size, minimum, image_size);
    return slot_table_full(s);
  }
  uint64_t region_end = mem_range_end(region.start, region.size);
  for (uint32_t i = 0; i < s.immovable_count; ++i) {
    const mem_range &r = s.immovable[i];
    uint64_t start = region.start > r.start ? region.start : r.start;
    uint64_t r_end = mem_range_end(r.start, r.size);
    uint64_t end = region_end < r_end ? region_end : r_end;
    if (start >= end) continue;
    kaslr_scan_region(s, bp, start, end - start, minimum, image_size);
    if (slot_table_full(s)) return true;
  }
  return slot_table_full(s);
}

uint64_t kaslr_slot_address(const kaslr_state &s, uint64_t slot) {
  for (uint32_t i = 0; i < s.slot_area_index; ++i) {
    if (slot < s.slot_areas[i].num) return s.slot_areas[i].addr + slot * kSlotAlign;
    slot -= s.slot_areas[i].num;
  }
  return 0;
}

}  // namespace zorva
