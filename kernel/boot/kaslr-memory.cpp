#include "kernel/boot/kaslr-memory.h"

#include "kernel/boot/efi-config.h"
#include "kernel/boot/kaslr-slots.h"
#include "kernel/boot/phys-read.h"
#include "kernel/boot/setup-data-walk.h"
#include "kernel/boot/soft-reserve.h"
#include "kernel/include/efi-tables.h"

namespace zorva {

namespace {

// The hand-over scratch areas of the first SETUP_KEXEC_KHO node. False when there is no
// such node or it names no area, so the next source is used.
bool process_kho_scratch(kaslr_state &s, const boot_params *bp, uint64_t minimum, uint64_t image_size) {
  setup_node node = setup_data_find(bp, SETUP_KEXEC_KHO);
  if (!node.addr) return false;
  // A node too short for its record names no area.
  if (node.len < sizeof(kho_data)) return false;

  uint64_t kho = node.payload();
  uint64_t scratch = phys_read<uint64_t>(kho + offsetof(kho_data, scratch_addr));
  uint64_t count = phys_read<uint64_t>(kho + offsetof(kho_data, scratch_size)) / sizeof(kho_scratch_range);
  if (!count) return false;
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t r = scratch + i * sizeof(kho_scratch_range);
    mem_range region = {phys_read<uint64_t>(r + offsetof(kho_scratch_range, addr)),
                        phys_read<uint64_t>(r + offsetof(kho_scratch_range, size))};
    if (kaslr_process_region(s, bp, region, minimum, image_size)) break;
  }
  return true;
}

void process_e820(kaslr_state &s, const boot_params *bp, uint64_t minimum, uint64_t image_size) {
  // The page holds 128 entries; a larger count names bytes that are not entries.
  uint32_t n = bp->e820_entries < E820_MAX_ENTRIES_ZEROPAGE ? bp->e820_entries : E820_MAX_ENTRIES_ZEROPAGE;
  for (uint32_t i = 0; i < n; ++i) {
    const boot_e820_entry &e = bp->e820_table[i];
    if (e.type != E820_TYPE_RAM) continue;
    if (kaslr_process_region(s, bp, {e.addr, e.size}, minimum, image_size)) break;
  }
}

}  // namespace

void kaslr_process_efi_map(kaslr_state &s, const boot_params *bp, byte_span map,
                           uint32_t desc_size, uint64_t minimum, uint64_t image_size) {
  if (desc_size < sizeof(efi_memory_desc) || map.size() < desc_size) return;
  size_t n = map.size() / desc_size;

  bool mirrored = false;
  for (size_t i = 0; i < n && !mirrored; ++i)
    mirrored = span_read<uint64_t>(map, i * desc_size + offsetof(efi_memory_desc, attribute)) &
               EFI_MD_ATTR_MORE_RELIABLE;

  for (size_t i = 0; i < n; ++i) {
    auto d = map.subspan(i * desc_size, desc_size);
    uint64_t attr = span_read<uint64_t>(d, offsetof(efi_memory_desc, attribute));
    if (mirrored && !(attr & EFI_MD_ATTR_MORE_RELIABLE)) continue;
    uint32_t type = span_read<uint32_t>(d, offsetof(efi_memory_desc, type));
    if (type != EFI_MD_TYPE_CONVENTIONAL && type != EFI_MD_TYPE_UNACCEPTED) continue;
    if (stub_soft_reserve_enabled() && (attr & EFI_MD_ATTR_SPECIFIC_PURPOSE)) continue;
    uint64_t pages = span_read<uint64_t>(d, offsetof(efi_memory_desc, num_pages));
    uint64_t size = pages > (~uint64_t{0} >> EFI_MD_PAGE_SHIFT) ? ~uint64_t{0} : pages << EFI_MD_PAGE_SHIFT;
    uint64_t start = span_read<uint64_t>(d, offsetof(efi_memory_desc, phys_addr));
    if (kaslr_process_region(s, bp, {start, size}, minimum, image_size)) break;
  }
}

void kaslr_process_memory(kaslr_state &s, const boot_params *bp, uint64_t minimum, uint64_t image_size) {
  if (process_kho_scratch(s, bp, minimum, image_size)) return;
  if (bootparams_efi_kind(bp) != kEfiKindNone) {
    const efi_info &e = bp->efi_info;
    kaslr_process_efi_map(s, bp, phys_span(efi_info_memmap(e), e.efi_memmap_size), e.efi_memdesc_size, minimum,
                          image_size);
    return;
  }
  process_e820(s, bp, minimum, image_size);
}

}  // namespace zorva
