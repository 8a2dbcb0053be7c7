// Device-path walks and builders: the end of a path, replacing its tail, a file on a
// device, the UID of a PC serial port, the URL of a network boot, and text for variables
// and messages (the firmware's device-path-to-text protocol, or our own rendering).
//
// API summary
//   device_path_is_end(dp)                 dp is the end of the whole path (7F FF).
//   device_path_next_node(dp)              the node after dp; a Length below 4 halts.
//   device_path_find_end(dp)               the end node; end-of-instance nodes are walked over.
//   device_path_replace_node(path, node, new_node)  new pool path: path up to node, then
//                                          new_node (when not null), then an end node.
//   make_file_device_path(device, file, &dp)  the device's path with one file-path node.
//   device_path_find_pnp0501_uid(dp, &uid) UID of the first PNP0501 ACPI node.
//   device_get_url(handle)                 text of the handle's first URI node, or null.
//   device_path_to_str(dp, &text)          text of a path (null for an end node alone).
// New paths and texts are pool memory the caller frees.
#pragma once

#include <cstdint>

#include "boot/util.h"
#include "efi/efi.h"

namespace corvane {

inline bool device_path_is_end(const EFI_DEVICE_PATH *dp) {
  assert_se(dp);
  return dp->Type == END_DEVICE_PATH_TYPE && dp->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}

inline const EFI_DEVICE_PATH *device_path_next_node(const EFI_DEVICE_PATH *dp) {
  assert_se(dp);
  UINT16 length = device_path_node_length(dp);
  if (length < sizeof(EFI_DEVICE_PATH))
    efi_assert("dp->Length >= sizeof(EFI_DEVICE_PATH)", __FILE__, __LINE__, __func__);
  return reinterpret_cast<const EFI_DEVICE_PATH *>(reinterpret_cast<const uint8_t *>(dp) + length);
}
inline EFI_DEVICE_PATH *device_path_next_node(EFI_DEVICE_PATH *dp) {
  return const_cast<EFI_DEVICE_PATH *>(device_path_next_node(static_cast<const EFI_DEVICE_PATH *>(dp)));
}

const EFI_DEVICE_PATH *device_path_find_end(const EFI_DEVICE_PATH *dp);
inline EFI_DEVICE_PATH *device_path_find_end(EFI_DEVICE_PATH *dp) {
  return const_cast<EFI_DEVICE_PATH *>(device_path_find_end(static_cast<const EFI_DEVICE_PATH *>(dp)));
}

// Never null; a null path halts.
EFI_DEVICE_PATH *device_path_replace_node(const EFI_DEVICE_PATH *path, const EFI_DEVICE_PATH *node,
                                          const EFI_DEVICE_PATH *new_node);

// Firmware failures of the device's device-path protocol come back unchanged; a file name
// that a file-path node cannot hold (more than 32,765 units with its NUL) is
// EFI_INVALID_PARAMETER. *ret_dp is written only on success.
[[nodiscard]] EFI_STATUS make_file_device_path(EFI_HANDLE device, const char16_t *file, EFI_DEVICE_PATH **ret_dp);

// EFI_NOT_FOUND when there is no such node; *ret_uid is written only on success.
[[nodiscard]] EFI_STATUS device_path_find_pnp0501_uid(const EFI_DEVICE_PATH *dp, uint32_t *ret_uid);

// Null for a null handle, a handle without a device path, no URI node, or an empty first one.
char16_t *device_get_url(EFI_HANDLE handle);

// EFI_OUT_OF_RESOURCES when the firmware converter returns nothing. Without the converter
// file-path nodes render as a backslash-separated path, end-of-instance nodes as ",", and
// every other node as "Path(type,subtype[,hex payload])", separated by "/".
[[nodiscard]] EFI_STATUS device_path_to_str(const EFI_DEVICE_PATH *dp, char16_t **ret_text);

}  // namespace corvane
