// The firmware's image-authentication hooks (security architectural protocols). LoadImage
// asks them before it loads an image; whoever replaces a hook calls the saved one for
// every image it does not decide itself.
#pragma once

#include "device-path.h"
#include "efi-types.h"

struct EFI_SECURITY_ARCH_PROTOCOL;
using EFI_SECURITY_FILE_AUTHENTICATION_STATE = EFI_STATUS(EFIAPI *)(const EFI_SECURITY_ARCH_PROTOCOL *This,
                                                                   UINT32 AuthenticationStatus,
                                                                   const EFI_DEVICE_PATH *File);

// Consulted with only the device path of the image.
struct EFI_SECURITY_ARCH_PROTOCOL {
  EFI_SECURITY_FILE_AUTHENTICATION_STATE FileAuthenticationState;

  static constexpr EFI_GUID guid = {0xa46423e3, 0x4617, 0x49f1, {0xb9, 0xff, 0xd1, 0xbf, 0xa9, 0x11, 0x58, 0x39}};
};
static_assert(sizeof(EFI_SECURITY_ARCH_PROTOCOL) == 8);

struct EFI_SECURITY2_ARCH_PROTOCOL;
using EFI_SECURITY2_FILE_AUTHENTICATION = EFI_STATUS(EFIAPI *)(const EFI_SECURITY2_ARCH_PROTOCOL *This,
                                                              const EFI_DEVICE_PATH *DevicePath, void *FileBuffer,
                                                              UINTN FileSize, BOOLEAN BootPolicy);

// Consulted with the device path and, when LoadImage has them, the image bytes.
struct EFI_SECURITY2_ARCH_PROTOCOL {
  EFI_SECURITY2_FILE_AUTHENTICATION FileAuthentication;

  static constexpr EFI_GUID guid = {0x94ab2f58, 0x1438, 0x4ef1, {0x91, 0x52, 0x18, 0x94, 0x1a, 0x3a, 0x0e, 0x68}};
};
static_assert(sizeof(EFI_SECURITY2_ARCH_PROTOCOL) == 8);
