// The paging depth the paging-mode switch chose, read by KASLR and the identity map, and
// the page-table entry masks every page-table walker applies.
#pragma once

#include <cstdint>

namespace zorva {

// In initialised data: the switch writes them before the image moves itself.
extern uint32_t paging_la57;         // 1 for 5-level paging
extern uint32_t paging_top_shift;    // 48 (5-level) or 39 (4-level)
extern uint32_t paging_p4d_entries;  // 512 (5-level) or 1 (4-level: the level is folded)

// Physical address of the low memory the switch borrows while it runs; 0 before.
extern uint64_t paging_trampoline_addr;

// The address bits of a page-table entry; the identity-map set-up removes the encryption
// bit from it.
extern uint64_t phys_addr_mask;
// The page-table encryption bit of an SEV guest; 0 without memory encryption.
extern uint64_t mem_encrypt_mask;

inline constexpr uint64_t kPhysAddrMaskInitial = 0x000fffffffffffffull;

// The physical address of the table a page-table entry (or CR3) names, without flag bits
// and without the encryption bit.
inline uint64_t paging_table_address(uint64_t entry) {
  return entry & phys_addr_mask & ~mem_encrypt_mask & ~uint64_t{0xfff};
}

}  // namespace zorva
