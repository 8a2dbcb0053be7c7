#include "kernel/boot/kaslr-memory.h"

#include "kernel/boot/efi-config.h"
#include "kernel/boot/kaslr-slots.h"
#include "kernel/boot/phys-read.h"
#include "kernel/boot/soft-reserve.h"
#include "kernel/include/setup-data.h"

namespace zorva {

namespace {

// EFI_MEMORY_DESCRIPTOR: Type u32 at 0, PhysicalStart at 8, NumberOfPages at 24,
// Attribute at 32; 40 bytes in all.
constexpr size_t kDescType = 0;
constexpr size_t kDescPhysicalStart = 8;
constexpr size_t kDescNumberOfPages = 24;
constexpr size_t kDescAttribute = 32;
constexpr size_t kDescMinSize = 40;

constexpr uint32_t kEfiConventionalMemory = 7;
constexpr uint32_t kEfiUnacceptedMemoryType = 15;
constexpr uint64_t kEfiMemoryMoreReliable = 0x10000;
constexpr uint64_t kEfiMemorySp = 0x40000;
constexpr uint64_t kEfiPageShift = 12;

// The hand-over scratch areas of the first SETUP_KEXEC_KHO node. False when there is no
// such node or it names no area, so the next source is used.
bool process_kho_scratch(kaslr_state &s, const boot_params *bp, uint64_t minimum, uint64_t image_size) {
  uint64_t node = bp->hdr.setup_data;
  while (node && phys_read<uint32_t>(node + offsetof(setup_data, type)) != SETUP_KEXEC_KHO)
    node = phys_read<uint64_t>(node);
  if (!node) return false;
  // A node too short for its record names no area.
  if (phys_read<uint32_t>(node + offsetof(setup_data, len)) < sizeof(kho_data)) return false;

  uint64_t kho = node + sizeof(setup_data);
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
  if (desc_size < kDescMinSize || map.size() < desc_size) return;
  size_t n = map.size() / desc_size;

  bool mirrored = false;
  for (size_t i = 0; i < n && !mirrored; ++i)
    mirrored = span_read<uint64_t>(map, i * desc_size + kDescAttribute) & kEfiMemoryMoreReliable;

  for (size_t i = 0; i < n; ++i) {
    auto d = map.subspan(i * desc_size, desc_size);
    uint64_t attr = span_read<uint64_t>(d, kDescAttribute);
    if (mirrored && !(attr & kEfiMemoryMoreReliable)) continue;
    uint32_t type = span_read<uint32_t>(d, kDescType);
    if (type != kEfiConventionalMemory && type != kEfiUnacceptedMemoryType) continue;
    if (stub_soft_reserve_enabled() && (attr & kEfiMemorySp)) continue;
    uint64_t pages = span_read<uint64_t>(d, kDescNumberOfPages);
    uint64_t size = pages > (~uint64_t{0} >> kEfiPageShift) ? ~uint64_t{0} : pages << kEfiPageShift;
    if (kaslr_process_region(s, bp, {span_read<uint64_t>(d, kDescPhysicalStart), size}, minimum, image_size)) break;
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
