// shim, the first-stage loader, and the temporary override of the firmware's
// image-authentication hooks.
//
// API summary
//   SHIM_LOCK_PROTOCOL, SHIM_IMAGE_LOADER_PROTOCOL   shim's protocols (by GUID).
//   shim_lock_available(), shim_image_loader_available()   asked afresh at every call.
//   install_security_override(validator, context)   while installed, an image the validator
//                                                   accepts passes LoadImage unchecked.
//   restore_security_hooks()                        puts the saved hooks back.
//   security_hook, security2_hook                   the replacement hooks.
//   shim_validate(...)                              SecurityValidator: what shim's Verify accepts.
//
// Callers wrap exactly one LoadImage with install_security_override / restore_security_hooks,
// whatever LoadImage answers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "efi/efi.h"
#include "efi/security.h"
#include "efi/shim-variables.h"

// shim's lock protocol. Only Verify is used; it takes the System V AMD64 convention
// (buffer in RDI, size in ESI), not the UEFI one. EFI_SUCCESS: a correctly signed image.
struct SHIM_LOCK_PROTOCOL {
  EFI_STATUS(__attribute__((sysv_abi)) * Verify)(const void *buffer, UINT32 size);

  static constexpr EFI_GUID guid = SHIM_LOCK_GUID;
};

// shim's image-loader protocol: only its presence is tested. With it, the firmware's
// LoadImage and StartImage verify through shim.
struct SHIM_IMAGE_LOADER_PROTOCOL {
  static constexpr EFI_GUID guid = {0x1f492041, 0xfadb, 0x4e59, {0x9e, 0x57, 0x7c, 0xaf, 0xe7, 0x3a, 0x55, 0xab}};
};

namespace corvane {

// True accepts the image without the firmware's check. file_buffer is null when the hook
// sees only a device path (file_size is then 0).
using SecurityValidator = bool (*)(const void *context, const EFI_DEVICE_PATH *device_path, const void *file_buffer,
                                   size_t file_size);

// The override in force. All null until the first installation; restoring keeps the values.
struct SecurityOverride {
  EFI_SECURITY_ARCH_PROTOCOL *security;
  EFI_SECURITY2_ARCH_PROTOCOL *security2;
  EFI_SECURITY_FILE_AUTHENTICATION_STATE original_hook;
  EFI_SECURITY2_FILE_AUTHENTICATION original_hook2;
  SecurityValidator validator;
  const void *validator_context;
};
extern SecurityOverride security_override;

bool shim_lock_available();
bool shim_image_loader_available();

// Replaces the first member of each security protocol that exists. Either may be missing.
void install_security_override(SecurityValidator validator, const void *context);
void restore_security_hooks();

EFI_STATUS EFIAPI security_hook(const EFI_SECURITY_ARCH_PROTOCOL *this_, UINT32 authentication_status,
                                const EFI_DEVICE_PATH *file);
EFI_STATUS EFIAPI security2_hook(const EFI_SECURITY2_ARCH_PROTOCOL *this_, const EFI_DEVICE_PATH *device_path,
                                 void *file_buffer, UINTN file_size, BOOLEAN boot_policy);

// Without a buffer the file the device path names is read (a null path, or a failed read,
// is false). False without shim's lock protocol and for a buffer of 4 GiB or more, which
// Verify's 32-bit size cannot describe. context is not used.
bool shim_validate(const void *context, const EFI_DEVICE_PATH *device_path, const void *file_buffer,
                   size_t file_size);

}  // namespace corvane
