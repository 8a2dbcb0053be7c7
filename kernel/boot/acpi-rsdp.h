// Where the ACPI root pointer (RSDP) lies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include "kernel/boot/byte-span.h"

namespace zorva {

// Physical address of the RSDP, or 0: acpi_rsdp_addr of boot_params_ptr when set, else the
// EFI configuration tables (ACPI 2.0 entry first) on an EFI boot, else the BIOS areas.
// An EFI boot without a system table or configuration-table list is a fatal error.
uint64_t acpi_find_rsdp();

// Whether rsdp holds a valid root pointer at its start: the signature, the 20-byte
// checksum, and for a Revision above 1 the 36-byte checksum. Bytes the checks need but the
// span lacks make it invalid.
bool acpi_rsdp_valid(byte_span rsdp);

// Offset of the first valid root pointer at a 16-byte step in [0, scan_len) of area, or
// nothing. Candidates near the end are checked only as far as area reaches.
std::optional<size_t> acpi_rsdp_scan(byte_span area, size_t scan_len);

}  // namespace zorva
