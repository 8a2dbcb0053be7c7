// The combined initrd handed to the kernel image through LoadFile2: a new handle with the
// fixed vendor media device path and a LoadFile2 protocol that copies the bytes out.
//
// API summary
//   initrd_media_device_path     the vendor media node (ZORVA_EFI_INITRD_MEDIA_GUID) and end node.
//   initrd_register(initrd, &h)  removes older publications of the path, then publishes ours.
//   initrd_unregister(h)         removes our publication (a null handle does nothing).
//   initrd_load_file2(...)       the LoadFile member.
// The initrd bytes are referred to in place: they must outlive the registration.
#pragma once

#include <cstddef>
#include <cstdint>

#include "boot/util.h"
#include "efi/efi.h"
#include "efi/load-file.h"
#include "efi/memory-device-path.h"

namespace corvane {

// 5568e427-68fc-4f3d-ac74-ca555231cc68
inline constexpr EFI_GUID ZORVA_EFI_INITRD_MEDIA_GUID = {
    0x5568e427, 0x68fc, 0x4f3d, {0xac, 0x74, 0xca, 0x55, 0x52, 0x31, 0xcc, 0x68}};

struct __attribute__((packed)) InitrdMediaDevicePath {
  VENDOR_DEVICE_PATH vendor;
  EFI_DEVICE_PATH end;
};
static_assert(sizeof(InitrdMediaDevicePath) == 24);

extern const InitrdMediaDevicePath initrd_media_device_path;

// One registration. load_file comes first: the protocol pointer is the record itself.
struct InitrdLoader {
  EFI_LOAD_FILE2_PROTOCOL load_file;
  const void *address;
  size_t length;
};
static_assert(offsetof(InitrdLoader, load_file) == 0 && sizeof(InitrdLoader) == 24);

// initrd must be set (non-empty); *ret_initrd_handle must be null and names the new
// registration on success. Nothing of a failed registration stays installed.
// EFI_DEVICE_ERROR when 16 removals of older publications still leave one.
[[nodiscard]] EFI_STATUS initrd_register(const iovec &initrd, EFI_HANDLE *ret_initrd_handle);

// Best effort: on failure the loader stays allocated, since the firmware may still hold it.
EFI_STATUS initrd_unregister(EFI_HANDLE initrd_handle);

EFI_STATUS EFIAPI initrd_load_file2(EFI_LOAD_FILE2_PROTOCOL *this_, EFI_DEVICE_PATH *file_path, BOOLEAN boot_policy,
                                    UINTN *buffer_size, void *buffer);

}  // namespace corvane
