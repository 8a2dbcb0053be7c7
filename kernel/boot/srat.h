// The immovable (not hot-pluggable) memory ranges that the ACPI SRAT reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include "kernel/boot/byte-span.h"

#include "kernel/boot/mem-range.h"

namespace zorva {

inline constexpr size_t kMaxImmovableRanges = 2048;

// Filled by acpi_count_immovable_regions; in uninitialised data.
extern mem_range immovable_mem_ranges[kMaxImmovableRanges];

// Fills immovable_mem_ranges from the SRAT that the RSDP ("acpi_rsdp=" on the command
// line, else boot_params' acpi_rsdp_addr) leads to, through the XSDT (the RSDT with
// "acpi=rsdt", a revision 0 or 1 RSDP, or no XSDT address). Returns the count; 0 for
// "acpi=off", for no RSDP, root table or SRAT, and for a malformed or overfull SRAT.
int acpi_count_immovable_regions();

// The walk over one SRAT (header included): the memory-affinity entries that are not
// hot-pluggable and not empty go into out (at most capacity). Returns their count, or 0
// when a subtable has length 0, a memory-affinity entry is cut short (by its own length or
// the table's end), or capacity entries were reached.
int srat_collect_immovable(byte_span srat, mem_range *out, size_t capacity);

// The address in entry `index` of a root table (header included) with entries of
// entry_size bytes (4 for the RSDT, 8 for the XSDT); 0 past the table's end.
uint64_t acpi_root_table_entry(byte_span root, size_t entry_size, size_t index);

}  // namespace zorva
