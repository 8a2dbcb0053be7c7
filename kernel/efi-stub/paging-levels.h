// The paging depth the kernel proper is entered with on the EFI path: 5-level paging when
// the processor has it and "no5lvl" was not given, else 4-level. The trampoline is made
// ready while boot services exist and used after they are gone.
#pragma once

#include <cstdint>

#include "efi/efi.h"

namespace zorva {

// 8 KiB below 4 GiB: the toggle code and 0x90 filler in the first page, which is made
// executable, and the new top-level table in the second. 0 when none was made ready.
extern uint64_t stub_trampoline_page;

// Nothing to do on 32-bit firmware or without LA57. Otherwise allocates and fills the
// trampoline page; the status of the allocation or of making the code executable.
[[nodiscard]] EFI_STATUS efi_setup_5level_paging();

// After ExitBootServices: when the depth in force is not the wanted one and a trampoline
// is ready, builds the new root (below 4 GiB), loads the switch's GDT and toggles.
void stub_switch_paging_levels();

}  // namespace zorva
