// Disk I/O protocol: byte-addressed reads and writes over a block device.
#pragma once

#include "efi-types.h"

struct EFI_DISK_IO_PROTOCOL {
  UINT64 Revision;
  EFI_STATUS(EFIAPI *ReadDisk)(EFI_DISK_IO_PROTOCOL *This, UINT32 MediaId, UINT64 Offset, UINTN BufferSize,
                               void *Buffer);
  EFI_STATUS(EFIAPI *WriteDisk)(EFI_DISK_IO_PROTOCOL *This, UINT32 MediaId, UINT64 Offset, UINTN BufferSize,
                                const void *Buffer);

  static constexpr EFI_GUID guid = {0xce345171, 0xba0b, 0x11d2, {0x8e, 0x4f, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
};
static_assert(sizeof(EFI_DISK_IO_PROTOCOL) == 24);
static_assert(offsetof(EFI_DISK_IO_PROTOCOL, ReadDisk) == 8);
