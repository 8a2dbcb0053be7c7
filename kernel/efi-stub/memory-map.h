// The EFI stub's view of the firmware memory map, its page allocations, and leaving boot
// services.
#pragma once

#include <cstddef>
#include <cstdint>

#include "efi/efi.h"

namespace zorva {

// The map as the stub holds it, and (installed) as the configuration table
// BOOT_MEMMAP_TABLE_GUID that the kernel proper reads. One pool allocation.
struct stub_memory_map {
  uint64_t map_size;   // bytes of descriptors the firmware returned
  uint64_t desc_size;  // stride of the descriptors (at least sizeof(EFI_MEMORY_DESCRIPTOR))
  uint32_t desc_ver;
  uint64_t map_key;    // for ExitBootServices
  uint64_t buff_size;  // bytes of descriptor room allocated
  uint8_t descriptors[];
};
static_assert(offsetof(stub_memory_map, desc_size) == 8);
static_assert(offsetof(stub_memory_map, desc_ver) == 16);
static_assert(offsetof(stub_memory_map, map_key) == 24);
static_assert(offsetof(stub_memory_map, buff_size) == 32);
static_assert(offsetof(stub_memory_map, descriptors) == 40);

inline constexpr EFI_GUID BOOT_MEMMAP_TABLE_GUID = {
    0x800f683f, 0xd08b, 0x423a, {0xa2, 0x93, 0x96, 0x5c, 0x3c, 0x6f, 0xe2, 0xb4}};

// Descriptors for which room is added beyond what the firmware asks for: allocations made
// between reading the map and using it can split regions.
inline constexpr uint64_t kMemoryMapSlackDescriptors = 32;

// Descriptor i of a map with the given stride, copied out (descriptors need not be
// aligned to their fields when the stride is unusual).
EFI_MEMORY_DESCRIPTOR stub_memory_descriptor(const uint8_t *descriptors, uint64_t desc_size, uint64_t i);

// Reads the memory map into a new pool allocation (EfiLoaderData; EfiACPIReclaimMemory
// and installed as BOOT_MEMMAP_TABLE_GUID when install is set, before the map is read).
// EFI_LOAD_ERROR when the firmware does not answer the size probe with
// EFI_BUFFER_TOO_SMALL or reports a descriptor size below that of a UEFI descriptor.
[[nodiscard]] EFI_STATUS stub_get_memory_map(stub_memory_map **map, bool install);

// Loader-data pages for size bytes whose last byte lies at or below max_address (below
// 4 GiB on 32-bit firmware). EFI_OUT_OF_RESOURCES when the limit leaves no whole page.
[[nodiscard]] EFI_STATUS stub_allocate_pages(uint64_t size, uint64_t *address, uint64_t max_address);

// Gives back the pages of stub_allocate_pages; nothing for size 0.
void stub_free_pages(uint64_t size, uint64_t address);

using stub_exit_boot_callback_fn = EFI_STATUS (*)(stub_memory_map *map, void *context);

// Reads and installs the final map, runs the callback on it and calls ExitBootServices,
// once more (map re-read into the same buffer, callback again) when the firmware answers
// EFI_INVALID_PARAMETER because the map changed. On success the map stays as the
// published table.
[[nodiscard]] EFI_STATUS stub_exit_boot_services(EFI_HANDLE image, void *context,
                                                 stub_exit_boot_callback_fn callback);

}  // namespace zorva
