// Leaving boot services and the boot protocol's e820 table from the final EFI memory map.
#pragma once

#include <cstdint>

#include "efi/efi.h"
#include "kernel/include/boot-params.h"
#include "kernel/include/e820.h"
#include "kernel/include/setup-data.h"
#include "kernel/efi-stub/memory-map.h"

namespace zorva {

// What the exit-boot callback fills: the boot_params page and its efi_info record.
struct exit_boot_context {
  struct boot_params *boot_params;
  struct efi_info *efi_info;
};

// The e820 entries of boot_params, then those of the extension node.
inline constexpr uint64_t kE820ExtensionThreshold = 96;  // descriptors that need no extension

// e820 type of an EFI memory type; false when the type has no e820 entry.
bool stub_e820_type(uint32_t efi_type, uint64_t attribute, uint32_t *e820_type);

// Converts a memory map (count = map_size / desc_size descriptors at a stride of
// desc_size) into e820_table and e820_entries of bp. Entries beyond 128 go into the
// payload of ext (a pool block of ext_size bytes: a setup_data header and then the
// entries), which is then appended to bp's setup_data chain as a SETUP_E820_EXT node.
// EFI_BUFFER_TOO_SMALL when they do not fit (or there is no ext), EFI_LOAD_ERROR for a
// descriptor size below that of a UEFI descriptor. Touches only bp and ext, and records
// unaccepted memory (stub_unaccepted_range_record), which becomes RAM.
[[nodiscard]] EFI_STATUS stub_setup_e820(boot_params *bp, const uint8_t *map, uint64_t map_size,
                                         uint64_t desc_size, setup_data *ext, uint64_t ext_size);

// The exit-boot callback: fills efi_info (signature, system table, map) from the map.
EFI_STATUS stub_exit_boot_callback(stub_memory_map *map, void *context);

// The last firmware step of the boot: sizes the e820 extension from the current map,
// sets up the unaccepted-memory table from it, leaves boot services with the map published, then writes the e820 table. A failure
// before ExitBootServices succeeded is returned; one after it halts the processor, since
// nothing can be reported or exited any more.
[[nodiscard]] EFI_STATUS exit_boot(boot_params *bp, EFI_HANDLE image);

}  // namespace zorva
