#include "kernel/boot/paging-mode.h"

#include <cstddef>

#include "kernel/boot/boot-cmdline.h"
#include "kernel/boot/boot-params-ptr.h"
#include "kernel/boot/boot-params-sanitise.h"
#include "kernel/boot/cpu-seam.h"
#include "kernel/boot/la57-trampoline.h"
#include "kernel/boot/memory-ops.h"
#include "kernel/boot/paging-state.h"
#include "kernel/boot/phys-mem.h"
#include "kernel/boot/phys-read.h"
#include "kernel/include/efi-info.h"

namespace zorva {

namespace {

constexpr uint64_t kPageSize = 0x1000;
constexpr uint64_t kAreaSize = 2 * kPageSize;  // the new top-level table, then the code
constexpr uint64_t kLowMemoryTop = 0x9f000;    // below the EBDA of nearly every machine
constexpr uint64_t kLowMemoryMin = 0x20000;
constexpr uint64_t kBdaEbdaSegment = 0x40e;    // u16, BIOS data area
constexpr uint64_t kBdaBaseMemoryKib = 0x413;  // u16, BIOS data area

// In the image's uninitialised data, which before the move is not yet cleared: only ever
// written before it is read. The first page serves the sanitising of the boot parameters,
// all 8 KiB then hold what the borrowed area held.
alignas(4096) uint8_t scratch[kAreaSize];

volatile uint64_t *phys_table(uint64_t phys) {
  return reinterpret_cast<volatile uint64_t *>(phys_to_ptr(phys));
}

void phys_copy_out(uint8_t *dst, uint64_t src, size_t n) {
  memcpy(dst, const_cast<const uint8_t *>(phys_to_ptr(src)), n);
}

void phys_copy_in(uint64_t dst, const void *src, size_t n) {
  memcpy(const_cast<uint8_t *>(phys_to_ptr(dst)), src, n);
}

bool want_5level() {
  // Non-zero: the word is there, or (-1) there is no command line at all.
  return boot_cmdline_find_option_bool("no5lvl") == 0 && cpu_has_la57();
}

uint64_t low_memory_limit(const boot_params *bp) {
  const uint32_t signature = bp->efi_info.efi_loader_signature;
  if (signature == EFI32_LOADER_SIGNATURE || signature == EFI64_LOADER_SIGNATURE) return kLowMemoryTop;
  uint64_t base = uint64_t{phys_read<uint16_t>(kBdaBaseMemoryKib)} * 1024;
  if (base < kLowMemoryMin || base > kLowMemoryTop) base = kLowMemoryTop;
  const uint64_t ebda = uint64_t{phys_read<uint16_t>(kBdaEbdaSegment)} << 4;
  const uint64_t limit = ebda > kLowMemoryMin && ebda < base ? ebda : base;
  return limit & ~(kPageSize - 1);
}

}  // namespace

uint64_t paging_trampoline_area(const boot_params *bp) {
  const uint64_t limit = low_memory_limit(bp);
  // e820_entries is the loader's word: never walk past the table.
  const unsigned entries = bp->e820_entries < E820_MAX_ENTRIES_ZEROPAGE ? bp->e820_entries : E820_MAX_ENTRIES_ZEROPAGE;
  for (unsigned i = entries; i-- > 0;) {
    const boot_e820_entry &e = bp->e820_table[i];
    if (e.addr >= limit || e.type != E820_TYPE_RAM) continue;
    const uint64_t end = (e.size > limit - e.addr ? limit : e.addr + e.size) & ~(kPageSize - 1);
    const uint64_t start = end - kAreaSize;
    if (start < e.addr) continue;
    if (start > limit) break;  // end below 8 KiB: the subtraction wrapped
    return start;
  }
  return limit - kAreaSize;
}

extern "C" void paging_mode_configure(boot_params *bp, void *top) {
  if (bp->sentinel) boot_params_sanitise(bp, scratch);
  boot_params_ptr = bp;

  const bool five = want_5level();
  paging_la57 = five ? 1 : 0;
  paging_top_shift = five ? 48 : 39;
  paging_p4d_entries = five ? 512 : 1;
  if (((cpu_read_cr4() & kCr4La57) != 0) == five) return;

  // Borrow the area: the new top-level table in its first page, the code in its second.
  const uint64_t area = paging_trampoline_area(bp);
  const uint64_t code = area + kPageSize;
  paging_trampoline_addr = area;
  phys_copy_out(scratch, area, kAreaSize);
  memset(const_cast<uint8_t *>(phys_to_ptr(area)), 0, kAreaSize);
  phys_copy_in(code, la57_toggle_trampoline, kLa57TrampolineBlockSize);
  la57_trampoline_relocate(phys_to_ptr(code), uint32_t(code));

  // The table in force, without flag bits and without the encryption bit.
  const uint64_t current = paging_table_address(cpu_read_cr3());
  if (five) {
    // The whole 4-level tree becomes the first 256 TiB of the 5-level space.
    phys_table(area)[0] = current | kLa57TopEntryFlags;
  } else {
    // The fourth-level table under entry 0 becomes the top. Its address is cleared of
    // the encryption bit too, not only masked with phys_addr_mask: in an SEV guest that
    // mask still holds the bit here (the identity-map set-up removes it later), and the
    // copy needs a plain address.
    const uint64_t p4d = paging_table_address(phys_table(current)[0]);
    phys_copy_in(area, const_cast<const uint8_t *>(phys_to_ptr(p4d)), kPageSize);
  }
  cpu_call_la57_trampoline(code, area);

  // Move the table into the image and give the area back.
  phys_copy_out(static_cast<uint8_t *>(top), area, kPageSize);
  cpu_write_cr3(ptr_to_phys(top));
  phys_copy_in(area, scratch, kAreaSize);
}

}  // namespace zorva
