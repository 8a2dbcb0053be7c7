// Apple firmware protocols: the device-properties store and the OS identity that makes
// some Macs keep their integrated graphics powered.
#pragma once

#include "efi-types.h"

struct APPLE_PROPERTIES_PROTOCOL {
  UINTN Version;  // APPLE_PROPERTIES_VERSION
  void *Get;
  void *Set;
  void *Delete;
  // Fills Buffer with every property (the firmware's own serialised form); *Size is the
  // buffer's size in and the size needed out.
  EFI_STATUS(EFIAPI *GetAll)(APPLE_PROPERTIES_PROTOCOL *This, void *Buffer, UINT32 *Size);

  static constexpr EFI_GUID guid = {0x91bd12fe, 0xf6c3, 0x44fb, {0xa5, 0xb7, 0x51, 0x22, 0xab, 0x30, 0x3a, 0xe0}};
};
static_assert(offsetof(APPLE_PROPERTIES_PROTOCOL, GetAll) == 32);

inline constexpr UINTN APPLE_PROPERTIES_VERSION = 0x10000;

// Its members take no interface pointer.
struct APPLE_SET_OS_PROTOCOL {
  UINT64 Version;
  EFI_STATUS(EFIAPI *SetOsVersion)(const char *Version);
  EFI_STATUS(EFIAPI *SetOsVendor)(const char *Vendor);

  static constexpr EFI_GUID guid = {0xc5c5da95, 0x7d5c, 0x45e6, {0xb2, 0xf1, 0x3f, 0xd5, 0x2b, 0xb1, 0x00, 0x77}};
};
static_assert(offsetof(APPLE_SET_OS_PROTOCOL, SetOsVendor) == 16);
