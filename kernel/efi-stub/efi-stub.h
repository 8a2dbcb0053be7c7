// efi_stub_entry: the one routine all four EFI entries of the kernel image reach.
#pragma once

#include <cstdint>

#include "efi/efi.h"
#include "kernel/include/boot-params.h"

namespace zorva {

// Checks the firmware, builds or takes the boot_params page, places and decompresses the
// kernel proper, loads the initrd, leaves boot services and jumps to the kernel proper.
// Never returns: it ends in that jump or in the firmware's Exit with the given handle.
// Called with the System V convention by the 64-bit entries and by mixed_mode_startup.
extern "C" [[noreturn]] void efi_stub_entry(EFI_HANDLE handle, EFI_SYSTEM_TABLE *systab, boot_params *params);

// The PE entry point on 64-bit firmware: EFI_INVALID_PARAMETER for a system table
// without its signature, otherwise efi_stub_entry without boot_params.
extern "C" EFIAPI EFI_STATUS stub_pe_entry(EFI_HANDLE handle, EFI_SYSTEM_TABLE *systab);

// Jumps (nothing pushed) to entry with RSI holding params. Firmware: efi-entries.S; host:
// calls stub_enter_kernel_hook, which must not return.
extern "C" [[noreturn]] void stub_enter_kernel(uint64_t entry, boot_params *params);
#if !CORVANE_FIRMWARE
extern void (*stub_enter_kernel_hook)(uint64_t entry, boot_params *params);
#endif

}  // namespace zorva
