// SMBIOS records as the EFI stub finds them: through the firmware's SMBIOS protocol, or in
// the SMBIOS 2 table.
#pragma once

#include <cstdint>

#include "efi/smbios.h"

namespace zorva {

// The first record of this type the SMBIOS protocol gives, or null.
const SmbiosHeader *stub_smbios_record(uint8_t type);

// The string that the index byte at `index` (inside record's formatted area) names: 0 and 1
// give the first string; null when the set ends before it. end, when not null, is where
// the table ends: a string that would reach it gives null.
const char *stub_smbios_string(const SmbiosHeader *record, const uint8_t *index, const uint8_t *end = nullptr);

// The first record of this type in the SMBIOS 2 table (valid anchors and checksums), with
// *end set to the table's end; null when there is no such table or record.
const SmbiosHeader *stub_smbios2_record(uint8_t type, const uint8_t **end);

}  // namespace zorva
