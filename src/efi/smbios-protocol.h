// The SMBIOS protocol: the firmware's own walk over its SMBIOS records.
#pragma once

#include "efi-types.h"
#include "smbios.h"

using EFI_SMBIOS_HANDLE = UINT16;
using EFI_SMBIOS_TYPE = UINT8;

// GetNext starts here and answers it again after the last record.
inline constexpr EFI_SMBIOS_HANDLE SMBIOS_HANDLE_PI_RESERVED = 0xfffe;

struct EFI_SMBIOS_PROTOCOL {
  void *Add;
  void *UpdateString;
  void *Remove;
  // The record after *SmbiosHandle of *Type (any type when Type is null).
  EFI_STATUS(EFIAPI *GetNext)(const EFI_SMBIOS_PROTOCOL *This, EFI_SMBIOS_HANDLE *SmbiosHandle,
                              EFI_SMBIOS_TYPE *Type, SmbiosHeader **Record, EFI_HANDLE *ProducerHandle);
  UINT8 MajorVersion;
  UINT8 MinorVersion;

  static constexpr EFI_GUID guid = {0x03583ff6, 0xcb36, 0x4940, {0x94, 0x7e, 0xb9, 0xb3, 0x9f, 0x4a, 0xf7, 0xfa}};
};
static_assert(offsetof(EFI_SMBIOS_PROTOCOL, GetNext) == 24);
