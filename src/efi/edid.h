// EDID discovered and active protocols: the monitor's EDID as the graphics driver read it
// (discovered) or as it is in force (active).
#pragma once

#include "efi-types.h"

struct EFI_EDID_DISCOVERED_PROTOCOL {
  UINT32 SizeOfEdid;
  UINT8 *Edid;

  static constexpr EFI_GUID guid = {0x1c0c34f6, 0xd380, 0x41fa, {0xa0, 0x49, 0x8a, 0xd0, 0x6c, 0x1a, 0x66, 0xaa}};
};
static_assert(sizeof(EFI_EDID_DISCOVERED_PROTOCOL) == 16);
static_assert(offsetof(EFI_EDID_DISCOVERED_PROTOCOL, Edid) == 8);

struct EFI_EDID_ACTIVE_PROTOCOL {
  UINT32 SizeOfEdid;
  UINT8 *Edid;

  static constexpr EFI_GUID guid = {0xbd8c1056, 0x9f36, 0x44ec, {0x92, 0xa8, 0xa6, 0x33, 0x7f, 0x81, 0x79, 0x86}};
};
static_assert(sizeof(EFI_EDID_ACTIVE_PROTOCOL) == 16);

// The fixed first eight bytes of every EDID block 0.
inline constexpr UINT8 EDID_HEADER[8] = {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00};
inline constexpr UINT32 EDID_BLOCK_SIZE = 128;
