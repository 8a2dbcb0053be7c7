// The unaccepted-memory table of a confidential guest's EFI boot: a bitmap of 2 MiB units
// built from the memory map before boot services end (or the firmware's own table), and
// the recording of each unaccepted region of the final map into it.
#pragma once

#include <cstdint>

#include "efi/efi.h"
#include "kernel/efi-stub/memory-map.h"

namespace zorva {

// d5d1de3c-105c-44f9-9ea9-bcef98120031 (the bytes of UNACCEPTED_MEMORY_TABLE_GUID).
inline constexpr EFI_GUID UNACCEPTED_MEMORY_TABLE_EFI_GUID = {
    0xd5d1de3c, 0x105c, 0x44f9, {0x9e, 0xa9, 0xbc, 0xef, 0x98, 0x12, 0x00, 0x31}};

inline constexpr uint32_t kUnacceptedUnitSize = 0x200000;

// Sets unaccepted_table: the firmware's table when it has one (EFI_UNSUPPORTED, with a
// message, when this code cannot use it), else, when the map (count descriptors) holds
// unaccepted memory, a new zeroed table covering all of it, installed as a configuration
// table. A failed allocation or installation is returned.
[[nodiscard]] EFI_STATUS stub_unaccepted_table_create(uint64_t count, const stub_memory_map *map);

// Records [start, end), unaccepted memory of the final map, in the table; accepts at once
// what its bits cannot stand for: a range shorter than two units, unaligned edges, parts
// outside the table's cover, and everything when there is no table. Runs after boot
// services are gone.
void stub_unaccepted_range_record(uint64_t start, uint64_t end);

}  // namespace zorva
