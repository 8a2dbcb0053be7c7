// The EFI firmware named by boot_params' efi_info: its kind, its system table, and the
// vendor tables of its configuration-table list.
#pragma once

#include <cstdint>

#include "kernel/include/boot-params.h"

namespace zorva {

inline constexpr int kEfiKind64 = 0;    // "EL64"
inline constexpr int kEfiKind32 = 1;    // "EL32"
inline constexpr int kEfiKindNone = 2;  // not started by EFI

int bootparams_efi_kind(const boot_params *bp);

// (efi_systab_hi << 32) | efi_systab.
uint64_t bootparams_efi_systab(const boot_params *bp);

// 0 with the configuration-table array address and its entry count; -22 when an out
// pointer is null, there is no system table, or the firmware is not EFI. For "EL64" a
// SETUP_EFI node's `tables` field, when not 0, replaces the system table's array address.
int bootparams_efi_config_tables(const boot_params *bp, uint64_t *tables, uint32_t *count);

// The table address of the first entry whose GUID equals guid (16 bytes in memory order),
// or 0. Entries are 24 bytes apart for "EL64", 20 for "EL32".
uint64_t efi_vendor_table_find(const boot_params *bp, uint64_t tables, uint32_t count,
                               const uint8_t (&guid)[16]);

}  // namespace zorva
