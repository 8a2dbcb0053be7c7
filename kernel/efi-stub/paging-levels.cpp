#include "kernel/efi-stub/paging-levels.h"

#include "kernel/boot/cpu-seam.h"
#include "kernel/boot/la57-trampoline.h"
#include "kernel/boot/memory-ops.h"
#include "kernel/boot/paging-state.h"
#include "kernel/efi-stub/efi-call.h"
#include "kernel/efi-stub/memory-map.h"
#include "kernel/efi-stub/options.h"
#include "kernel/efi-stub/placement.h"

namespace zorva {

uint64_t stub_trampoline_page;

namespace {

constexpr uint64_t kPageSize = 0x1000;
constexpr uint64_t kTrampolineSize = 2 * kPageSize;
constexpr uint64_t kBelow4G = 0xffffffff;

// The trampoline's selectors: 0x08 32-bit code, 0x10 64-bit code, both flat.
alignas(8) const uint64_t switch_gdt[3] = {0, 0x00cf9b000000ffff, 0x00af9b000000ffff};
constexpr uint16_t kSwitchGdtLimit = sizeof(switch_gdt) - 1;

volatile uint64_t *phys_table(uint64_t phys) { return reinterpret_cast<volatile uint64_t *>(phys_to_ptr(phys)); }

}  // namespace

EFI_STATUS efi_setup_5level_paging() {
  if (!stub_native_firmware || !cpu_has_la57()) return EFI_SUCCESS;
  uint64_t page = 0;
  EFI_STATUS status = stub_allocate_pages(kTrampolineSize, &page, kBelow4G);
  if (EFI_ERROR(status)) return status;

  auto *code = const_cast<uint8_t *>(phys_to_ptr(page));
  memcpy(code, la57_toggle_trampoline, kLa57TrampolineCodeSize);
  memset(code + kLa57TrampolineCodeSize, 0x90, kPageSize - kLa57TrampolineCodeSize);
  la57_trampoline_relocate(code, uint32_t(page));
  stub_trampoline_page = page;
  return stub_unprotect_range(page, kPageSize);
}

void stub_switch_paging_levels() {
  const bool five = !stub_options.no5lvl;
  if (((cpu_read_cr4() & kCr4La57) != 0) == five || !stub_trampoline_page) return;

  const uint64_t table = stub_trampoline_page + kPageSize;
  const uint64_t current = paging_table_address(cpu_read_cr3());
  uint64_t root;
  if (five) {
    // The whole 4-level space keeps its mapping under entry 0.
    memset(const_cast<uint8_t *>(phys_to_ptr(table)), 0, kPageSize);
    phys_table(table)[0] = current | kLa57TopEntryFlags;
    root = table;
  } else {
    // The fourth-level table under entry 0 becomes the root; the trampoline loads it
    // from 32-bit code, so one above 4 GiB is copied below. Its address is cleared of
    // the encryption bit as well (an SEV guest's entry carries it), so that the copy and
    // the 4 GiB test see the plain physical address.
    root = paging_table_address(phys_table(current)[0]);
    if (root > kBelow4G) {
      memcpy(const_cast<uint8_t *>(phys_to_ptr(table)), const_cast<const uint8_t *>(phys_to_ptr(root)), kPageSize);
      root = table;
    }
  }
  cpu_load_gdt(reinterpret_cast<uintptr_t>(switch_gdt), kSwitchGdtLimit);
  cpu_call_la57_trampoline(stub_trampoline_page, root);
}

}  // namespace zorva
