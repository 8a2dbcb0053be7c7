/*
 * Works in two phases that share the global unaccepted_table. Before boot services end, the table
 * is adopted from the firmware or sized from the memory map and installed with an empty bitmap.
 * Afterwards each unaccepted range of the final map is trimmed to whole units inside the table's
 * cover and marked there, and the trimmed parts are accepted on the spot. The order matters,
 * because the second phase can no longer allocate.
 */
#include "kernel/efi-stub/unaccepted-memory.h"

#include "kernel/boot/accept-memory.h"
#include "kernel/boot/bitmap.h"
#include "kernel/boot/memory-ops.h"
#include "kernel/efi-stub/efi-call.h"
#include "kernel/efi-stub/printk.h"

namespace zorva {

namespace {

// Bits of the bitmap per byte, and the memory one byte of 2 MiB units covers.
constexpr uint64_t kUnitsPerByte = 8;
constexpr uint64_t kBytesCovered = kUnacceptedUnitSize * kUnitsPerByte;

constexpr uint64_t round_down(uint64_t v, uint64_t to) { return v - v % to; }
constexpr uint64_t round_up(uint64_t v, uint64_t to) { return round_down(v + to - 1, to); }

}  // namespace

EFI_STATUS stub_unaccepted_table_create(uint64_t count, const stub_memory_map *map) {
  auto *existing = stub_get_config_table<efi_unaccepted_memory>(UNACCEPTED_MEMORY_TABLE_EFI_GUID);
  if (existing) {
    if (!unaccepted_table_usable(existing)) {
      stub_printk("\0013ERROR: Unknown version of unaccepted memory table\n");
      return EFI_UNSUPPORTED;
    }
    unaccepted_table = existing;
    return EFI_SUCCESS;
  }

  uint64_t lowest = ~uint64_t{0}, highest = 0;
  for (uint64_t i = 0; i < count; i++) {
    const EFI_MEMORY_DESCRIPTOR d = stub_memory_descriptor(map->descriptors, map->desc_size, i);
    if (d.Type != EfiUnacceptedMemoryType) continue;
    const uint64_t end = d.PhysicalStart + d.NumberOfPages * EFI_PAGE_SIZE;
    if (d.PhysicalStart < lowest) lowest = d.PhysicalStart;
    if (end > highest) highest = end;
  }
  // No unaccepted descriptor was found, so no table is made and the global stays as it was.
  if (highest == 0) return EFI_SUCCESS;

  const uint64_t base = round_down(lowest, kUnacceptedUnitSize);
  // One bitmap byte covers 16 MiB. For memory from 0x100300000 to 0x102500000 the base is
  // 0x100200000, the rounded span 36 MiB, and so bytes is 3 and room 8.
  const uint64_t bytes = round_up(round_up(highest, kUnacceptedUnitSize) - base, kBytesCovered) / kBytesCovered;
  // Whole 64-bit words, all zero: the bitmap routines read and write a word at a time.
  const uint64_t room = round_up(bytes, sizeof(uint64_t));
  void *block = nullptr;
  EFI_STATUS status = fw_allocate_pool(EfiACPIReclaimMemory, sizeof(efi_unaccepted_memory) + room, &block);
  if (EFI_ERROR(status)) {
    stub_printk("\0013ERROR: Failed to allocate unaccepted memory config table\n");
    return status;
  }
  auto *table = static_cast<efi_unaccepted_memory *>(block);
  table->version = EFI_UNACCEPTED_MEMORY_VERSION;
  table->unit_size = kUnacceptedUnitSize;
  table->phys_base = base;
  table->size = bytes;
  memset(efi_unaccepted_bitmap(table), 0, room);

  status = fw_install_configuration_table(UNACCEPTED_MEMORY_TABLE_EFI_GUID, table);
  if (EFI_ERROR(status)) {
    (void)fw_free_pool(table);
    stub_printk("\0013ERROR: Failed to install unaccepted memory config table!\n");
    return status;
  }
  // Set only once installation has succeeded, so the global does not point at the block freed on
  // failure.
  unaccepted_table = table;
  return EFI_SUCCESS;
}

void stub_unaccepted_range_record(uint64_t start, uint64_t end) {
  efi_unaccepted_memory *table = unaccepted_table;
  if (!table) {
    accept_memory_range(start, end);
    return;
  }
  // Taken from the table and not from the constant, since the table may be the firmware's.
  const uint64_t unit = table->unit_size;
  const uint64_t base = table->phys_base;
  // A shorter range may hold no whole aligned unit: with 2 MiB units, 2.5 to 3.5 MiB would round
  // to a start of 4 MiB and an end of 2 MiB. From two units on, at least one whole unit is left
  // after trimming.
  if (end - start < 2 * unit) {
    accept_memory_range(start, end);
    return;
  }
  if (start % unit) {
    const uint64_t next = round_up(start, unit);
    accept_memory_range(start, next);
    start = next;
  }
  if (end % unit) {
    const uint64_t last = round_down(end, unit);
    accept_memory_range(last, end);
    end = last;
  }
  // The bitmap has no bits below base, so that part is accepted now and only the rest goes on.
  if (start < base) {
    const uint64_t upto = end < base ? end : base;
    accept_memory_range(start, upto);
    if (end <= base) return;
    start = base;
  }
  const uint64_t cover = unaccepted_table_cover(table);
  // A cover that would wrap past 2^64 is taken to reach the top of the address space.
  const uint64_t limit = base + cover < base ? ~uint64_t{0} : base + cover;
  if (end > limit) {
    // Only what lies beyond the cover, also when the whole range does.
    accept_memory_range(start > limit ? start : limit, end);
    end = limit;
    if (end <= start) return;
  }
  // Both values count units: with base 0x100200000 and 2 MiB units, 0x100400000 to 0x100a00000
  // sets three bits from bit 1.
  __bitmap_set(efi_unaccepted_bitmap(table), (start - base) / unit, (end - start) / unit);
}

}  // namespace zorva
