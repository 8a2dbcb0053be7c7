// DXE services table (a configuration table of platform-initialisation firmware): the
// global coherency domain's view of memory, by address range.
#pragma once

#include "efi-types.h"
#include "system-table.h"

enum EFI_GCD_MEMORY_TYPE : UINT32 {
  EfiGcdMemoryTypeNonExistent = 0,
  EfiGcdMemoryTypeReserved = 1,
  EfiGcdMemoryTypeSystemMemory = 2,
  EfiGcdMemoryTypeMemoryMappedIo = 3,
  EfiGcdMemoryTypePersistent = 4,
  EfiGcdMemoryTypeMoreReliable = 5,
  EfiGcdMemoryTypeUnaccepted = 6,
};

struct EFI_GCD_MEMORY_SPACE_DESCRIPTOR {
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64 Length;
  UINT64 Capabilities;
  UINT64 Attributes;
  EFI_GCD_MEMORY_TYPE GcdMemoryType;
  EFI_HANDLE ImageHandle;
  EFI_HANDLE DeviceHandle;
};
static_assert(sizeof(EFI_GCD_MEMORY_SPACE_DESCRIPTOR) == 56);
static_assert(offsetof(EFI_GCD_MEMORY_SPACE_DESCRIPTOR, Attributes) == 24);
static_assert(offsetof(EFI_GCD_MEMORY_SPACE_DESCRIPTOR, GcdMemoryType) == 32);

inline constexpr UINT64 DXE_SERVICES_SIGNATURE = 0x565245535f455844ULL;  // "DXE_SERV"

// Members the boot path calls are typed; the others are kept as addresses.
struct EFI_DXE_SERVICES {
  EFI_TABLE_HEADER Hdr;
  void *AddMemorySpace;
  void *AllocateMemorySpace;
  void *FreeMemorySpace;
  void *RemoveMemorySpace;
  EFI_STATUS(EFIAPI *GetMemorySpaceDescriptor)(EFI_PHYSICAL_ADDRESS BaseAddress,
                                               EFI_GCD_MEMORY_SPACE_DESCRIPTOR *Descriptor);
  EFI_STATUS(EFIAPI *SetMemorySpaceAttributes)(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length, UINT64 Attributes);
  void *GetMemorySpaceMap;
  void *AddIoSpace;
  void *AllocateIoSpace;
  void *FreeIoSpace;
  void *RemoveIoSpace;
  void *GetIoSpaceDescriptor;
  void *GetIoSpaceMap;
  void *Dispatch;
  void *Schedule;
  void *Trust;
  void *ProcessFirmwareVolume;
  void *SetMemorySpaceCapabilities;

  // The configuration-table GUID of this table.
  static constexpr EFI_GUID guid = {0x05ad34ba, 0x6f02, 0x4214, {0x95, 0x2e, 0x4d, 0xa0, 0x39, 0x8e, 0x2b, 0xb9}};
};
static_assert(sizeof(EFI_DXE_SERVICES) == 24 + 18 * 8);
static_assert(offsetof(EFI_DXE_SERVICES, GetMemorySpaceDescriptor) == 56);
static_assert(offsetof(EFI_DXE_SERVICES, SetMemorySpaceAttributes) == 64);
