// The devicetree configuration table and the firmware's devicetree fixup protocol.
#pragma once

#include "efi-types.h"

// Configuration-table entry whose pointer is a flattened devicetree blob.
inline constexpr EFI_GUID EFI_DTB_TABLE_GUID = {0xb1b621d5, 0xf19c, 0x41a5, {0x83, 0x0b, 0xd9, 0x15, 0x2c, 0x69, 0xaa, 0xe0}};

// Fixup flags.
inline constexpr UINT32 EFI_DT_APPLY_FIXUPS = 0x00000001;
inline constexpr UINT32 EFI_DT_RESERVE_MEMORY = 0x00000002;

struct EFI_DT_FIXUP_PROTOCOL {
  UINT64 Revision;
  // Applies the firmware's fixups to the blob in place. BufferSize is the buffer's size on
  // entry; EFI_BUFFER_TOO_SMALL returns the size needed in it.
  EFI_STATUS(EFIAPI *Fixup)(EFI_DT_FIXUP_PROTOCOL *This, void *Fdt, UINTN *BufferSize, UINT32 Flags);

  static constexpr EFI_GUID guid = {0xe617d64c, 0xfe08, 0x46da, {0xf4, 0xdc, 0xbb, 0xd5, 0x87, 0x0c, 0x73, 0x00}};
};
static_assert(sizeof(EFI_DT_FIXUP_PROTOCOL) == 16);
static_assert(offsetof(EFI_DT_FIXUP_PROTOCOL, Fixup) == 8);
