// Acceptance of memory a confidential guest has not accepted yet, on the guest's platform
// (TDX or SEV-SNP), and the unaccepted-memory table whose bitmap says which units still
// need it.
#pragma once

#include <cstdint>

#include "kernel/include/efi-tables.h"

namespace zorva {

// The table in use; null until the EFI stub creates one or unaccepted_table_find finds one.
extern efi_unaccepted_memory *unaccepted_table;

// The platform probe of accept_memory_range, made once.
extern bool accept_platform_known;
extern bool accept_platform_tdx;

// A table this code can use: version 1 and a unit size other than 0.
bool unaccepted_table_usable(const efi_unaccepted_memory *table);

// Bytes from phys_base that the bitmap describes: size * 8 units (saturated at 2^64 - 1).
uint64_t unaccepted_table_cover(const efi_unaccepted_memory *table);

// Accepts [start, end) (4 KiB aligned) on the detected platform. Returns only on success:
// a failure, or a platform that is neither TDX nor SEV-SNP, is fatal.
void accept_memory_range(uint64_t start, uint64_t end);

// Accepts every unit of [start, start + size) that the table still marks (a unit the range
// only touches is accepted whole), one call per run of marked units, and clears their bits.
// Nothing without a table.
void accept_memory(uint64_t start, uint64_t size);

// Adopts the table that the EFI firmware named in boot_params_ptr lists; true when
// unaccepted_table was set. A listed table that is not usable is fatal.
bool unaccepted_table_find();

}  // namespace zorva
