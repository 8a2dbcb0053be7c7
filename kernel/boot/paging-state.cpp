#include "kernel/boot/paging-state.h"

namespace zorva {

[[gnu::section(".data")]] uint32_t paging_la57 = 0;
[[gnu::section(".data")]] uint32_t paging_top_shift = 39;
[[gnu::section(".data")]] uint32_t paging_p4d_entries = 1;

}  // namespace zorva
