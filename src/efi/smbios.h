// SMBIOS entry points as the firmware publishes them in the configuration table, and the
// header every SMBIOS structure starts with. Firmware may place the entry points at any
// byte address, so the structs are packed.
#pragma once

#include "efi-types.h"

// SMBIOS 2.1 (32-bit) entry point, anchor "_SM_".
struct __attribute__((packed)) SMBIOS_TABLE_ENTRY_POINT {
  UINT8 AnchorString[4];
  UINT8 EntryPointStructureChecksum;
  UINT8 EntryPointLength;
  UINT8 MajorVersion;
  UINT8 MinorVersion;
  UINT16 MaxStructureSize;
  UINT8 EntryPointRevision;
  UINT8 FormattedArea[5];
  UINT8 IntermediateAnchorString[5];  // "_DMI_"
  UINT8 IntermediateChecksum;
  UINT16 TableLength;
  UINT32 TableAddress;
  UINT16 NumberOfSmbiosStructures;
  UINT8 SmbiosBcdRevision;

  // SMBIOS_TABLE_GUID
  static constexpr EFI_GUID guid = {0xeb9d2d31, 0x2d88, 0x11d3, {0x9a, 0x16, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};
};
static_assert(sizeof(SMBIOS_TABLE_ENTRY_POINT) == 31);
static_assert(offsetof(SMBIOS_TABLE_ENTRY_POINT, EntryPointLength) == 5);
static_assert(offsetof(SMBIOS_TABLE_ENTRY_POINT, IntermediateAnchorString) == 16);
static_assert(offsetof(SMBIOS_TABLE_ENTRY_POINT, TableLength) == 22);
static_assert(offsetof(SMBIOS_TABLE_ENTRY_POINT, TableAddress) == 24);

// SMBIOS 3.0 (64-bit) entry point, anchor "_SM3_".
struct __attribute__((packed)) SMBIOS_TABLE_3_0_ENTRY_POINT {
  UINT8 AnchorString[5];
  UINT8 EntryPointStructureChecksum;
  UINT8 EntryPointLength;
  UINT8 MajorVersion;
  UINT8 MinorVersion;
  UINT8 DocRev;
  UINT8 EntryPointRevision;
  UINT8 Reserved;
  UINT32 TableMaximumSize;
  UINT64 TableAddress;

  // SMBIOS3_TABLE_GUID
  static constexpr EFI_GUID guid = {0xf2fd1544, 0x9794, 0x4a2c, {0x99, 0x2e, 0xe5, 0xbc, 0xcf, 0x20, 0xe3, 0x94}};
};
static_assert(sizeof(SMBIOS_TABLE_3_0_ENTRY_POINT) == 24);
static_assert(offsetof(SMBIOS_TABLE_3_0_ENTRY_POINT, EntryPointLength) == 6);
static_assert(offsetof(SMBIOS_TABLE_3_0_ENTRY_POINT, TableMaximumSize) == 12);
static_assert(offsetof(SMBIOS_TABLE_3_0_ENTRY_POINT, TableAddress) == 16);

inline constexpr EFI_GUID SMBIOS_TABLE_GUID = SMBIOS_TABLE_ENTRY_POINT::guid;
inline constexpr EFI_GUID SMBIOS3_TABLE_GUID = SMBIOS_TABLE_3_0_ENTRY_POINT::guid;

// Every structure: its formatted area (`length` bytes, this header included), then its
// string set of NUL-terminated strings ended by an empty one.
struct __attribute__((packed)) SmbiosHeader {
  UINT8 type;
  UINT8 length;
  UINT16 handle;
};
static_assert(sizeof(SmbiosHeader) == 4 && alignof(SmbiosHeader) == 1);

// Type 11, OEM strings: the header and the number of strings; the strings follow.
struct __attribute__((packed)) SmbiosTableType11 {
  SmbiosHeader header;
  UINT8 count;
};
static_assert(sizeof(SmbiosTableType11) == 5);

inline constexpr UINT8 SMBIOS_TYPE_SYSTEM_INFORMATION = 1;
inline constexpr UINT8 SMBIOS_TYPE_BASEBOARD_INFORMATION = 2;
inline constexpr UINT8 SMBIOS_TYPE_OEM_STRINGS = 11;
inline constexpr UINT8 SMBIOS_TYPE_END_OF_TABLE = 127;
