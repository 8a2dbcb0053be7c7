// The paging depth the paging-mode switch chose, read by KASLR and the identity map, and
// the address and encryption bits of page-table entries.
#pragma once

#include <cstdint>

namespace zorva {

// In initialised data: the switch writes them before the image moves itself.
extern uint32_t paging_la57;         // 1 for 5-level paging
extern uint32_t paging_top_shift;    // 48 (5-level) or 39 (4-level)
extern uint32_t paging_p4d_entries;  // 512 (5-level) or 1 (4-level)

// The address bits of a page-table entry; the identity-map set-up removes the encryption
// bit from it.
extern uint64_t phys_addr_mask;
// The page-table encryption bit of a memory-encrypted guest, 0 otherwise.
extern uint64_t mem_encrypt_mask;

}  // namespace zorva
