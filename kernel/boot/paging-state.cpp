/*
 * Holds the paging state, initially 4-level; the explicit section keeps zero-valued variables out
 * of .bss, whose clearing would lose the switch's writes.
 */
#include "kernel/boot/paging-state.h"

namespace zorva {

[[gnu::section(".data")]] uint32_t paging_la57 = 0;
[[gnu::section(".data")]] uint32_t paging_top_shift = 39;
[[gnu::section(".data")]] uint32_t paging_p4d_entries = 1;
[[gnu::section(".data")]] uint64_t paging_trampoline_addr = 0;
[[gnu::section(".data")]] uint64_t phys_addr_mask = kPhysAddrMaskInitial;
[[gnu::section(".data")]] uint64_t mem_encrypt_mask = 0;

}  // namespace zorva
