#include "kernel/boot/accept-memory.h"

#include "kernel/boot/bitmap.h"
#include "kernel/boot/boot-params-ptr.h"
#include "kernel/boot/boot-report.h"
#include "kernel/boot/cpu-seam.h"
#include "kernel/boot/efi-config.h"
#include "kernel/boot/mem-range.h"
#include "kernel/boot/snp-pages.h"
#include "kernel/boot/tdx.h"

namespace zorva {

efi_unaccepted_memory *unaccepted_table;
bool accept_platform_known;
bool accept_platform_tdx;

namespace {

uint64_t saturating_mul(uint64_t a, uint64_t b) {
  uint64_t r;
  return __builtin_mul_overflow(a, b, &r) ? ~uint64_t{0} : r;
}

}  // namespace

bool unaccepted_table_usable(const efi_unaccepted_memory *table) {
  return table->version == EFI_UNACCEPTED_MEMORY_VERSION && table->unit_size != 0;
}

uint64_t unaccepted_table_cover(const efi_unaccepted_memory *table) {
  return saturating_mul(saturating_mul(table->size, 8), table->unit_size);
}

void accept_memory_range(uint64_t start, uint64_t end) {
  if (!accept_platform_known) {
    accept_platform_tdx = tdx_cpuid_signature();
    accept_platform_known = true;
  }
  if (accept_platform_tdx) {
    if (!tdx_accept_memory(start, end)) boot_fatal_printf("TDX: Failed to accept memory\n");
    return;
  }
  if (is_sev_snp_guest()) {
    snp_accept_memory(start, end);
    return;
  }
  boot_fatal_printf("Cannot accept memory: unknown platform\n");
}

void accept_memory(uint64_t start, uint64_t size) {
  efi_unaccepted_memory *table = unaccepted_table;
  if (!table) return;
  const uint64_t base = table->phys_base;
  const uint64_t unit = table->unit_size;
  uint64_t end = mem_range_end(start, size);
  if (end < base) return;

  start = (start > base ? start : base) - base;
  end -= base;
  const uint64_t covered = unaccepted_table_cover(table);
  if (end > covered) end = covered;

  uint64_t *bitmap = efi_unaccepted_bitmap(table);
  uint64_t first = start / unit;
  const uint64_t limit = end / unit + (end % unit != 0);
  for (;;) {
    const uint64_t s = _find_next_bit(bitmap, limit, first);
    if (s >= limit) break;
    const uint64_t e = _find_next_zero_bit(bitmap, limit, s + 1);
    accept_memory_range(base + s * unit, base + e * unit);
    __bitmap_clear(bitmap, uint32_t(s), uint32_t(e - s));
    first = e + 1;  // bit e is clear
  }
}

bool unaccepted_table_find() {
  const boot_params *bp = boot_params_ptr;
  if (bootparams_efi_kind(bp) == kEfiKindNone) return false;
  uint64_t tables = 0;
  uint32_t count = 0;
  if (bootparams_efi_config_tables(bp, &tables, &count) || !tables) {
    boot_warn("EFI config table not found.");
    return false;
  }
  const uint64_t addr = efi_vendor_table_find(bp, tables, count, UNACCEPTED_MEMORY_TABLE_GUID);
  if (!addr) return false;
  auto *table = reinterpret_cast<efi_unaccepted_memory *>(const_cast<uint8_t *>(phys_to_ptr(addr)));
  if (!unaccepted_table_usable(table)) boot_fatal_printf("Unknown version of unaccepted memory table\n");
  unaccepted_table = table;
  return true;
}

}  // namespace zorva
