// Load-file protocols: a device that hands out a file's bytes on request.
#pragma once

#include "device-path.h"
#include "efi-types.h"

// LoadFile with BootPolicy FALSE: with *BufferSize too small (or no buffer) it answers
// EFI_BUFFER_TOO_SMALL and the needed size; otherwise it fills the buffer.
struct EFI_LOAD_FILE_PROTOCOL {
  EFI_STATUS(EFIAPI *LoadFile)(EFI_LOAD_FILE_PROTOCOL *This, EFI_DEVICE_PATH *FilePath, BOOLEAN BootPolicy,
                               UINTN *BufferSize, void *Buffer);

  static constexpr EFI_GUID guid = {0x56ec3091, 0x954c, 0x11d2, {0x8e, 0x3f, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
};
static_assert(sizeof(EFI_LOAD_FILE_PROTOCOL) == 8);

// Same member as EFI_LOAD_FILE_PROTOCOL; for files that are not boot options.
struct EFI_LOAD_FILE2_PROTOCOL {
  EFI_STATUS(EFIAPI *LoadFile)(EFI_LOAD_FILE2_PROTOCOL *This, EFI_DEVICE_PATH *FilePath, BOOLEAN BootPolicy,
                               UINTN *BufferSize, void *Buffer);

  static constexpr EFI_GUID guid = {0x4006c0c1, 0xfcb3, 0x403e, {0x99, 0x6d, 0x4a, 0x6c, 0x87, 0x24, 0xe0, 0x6d}};
};
static_assert(sizeof(EFI_LOAD_FILE2_PROTOCOL) == 8);
