// Device-path nodes that name memory: a memory-mapped range and a vendor-defined node.
#pragma once

#include "device-path.h"
#include "efi-types.h"

inline constexpr UINT8 HW_MEMMAP_DP = 0x03;

// A range of memory as a device (StartingAddress to EndingAddress, both inclusive).
// Packed: the 64-bit fields follow a 4-byte header and a 32-bit type.
struct __attribute__((packed)) MEMMAP_DEVICE_PATH {
  EFI_DEVICE_PATH Header;
  UINT32 MemoryType;
  EFI_PHYSICAL_ADDRESS StartingAddress;
  EFI_PHYSICAL_ADDRESS EndingAddress;
};
static_assert(sizeof(MEMMAP_DEVICE_PATH) == 24 && alignof(MEMMAP_DEVICE_PATH) == 1);
static_assert(offsetof(MEMMAP_DEVICE_PATH, MemoryType) == 4);
static_assert(offsetof(MEMMAP_DEVICE_PATH, StartingAddress) == 8);
static_assert(offsetof(MEMMAP_DEVICE_PATH, EndingAddress) == 16);

// A node named by a GUID (hardware or media vendor node).
struct __attribute__((packed)) VENDOR_DEVICE_PATH {
  EFI_DEVICE_PATH Header;
  EFI_GUID Guid;
};
static_assert(sizeof(VENDOR_DEVICE_PATH) == 20 && alignof(VENDOR_DEVICE_PATH) == 1);
static_assert(offsetof(VENDOR_DEVICE_PATH, Guid) == 4);
