// Device-path-from-text protocol: the firmware's parser of device-path text.
#pragma once

#include "device-path.h"

struct EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL {
  // Both return a new pool device path the caller frees, or null when the text is not
  // understood or resources run out. Neither takes the protocol itself as an argument.
  EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *ConvertTextToDeviceNode)(const CHAR16 *TextDeviceNode);
  EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *ConvertTextToDevicePath)(const CHAR16 *TextDevicePath);

  static constexpr EFI_GUID guid = {0x05c99a21, 0xc70f, 0x4ad2, {0x8a, 0x5f, 0x35, 0xdf, 0x33, 0x43, 0xf5, 0x1e}};
};
static_assert(sizeof(EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL) == 16);
static_assert(offsetof(EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL, ConvertTextToDevicePath) == 8);
