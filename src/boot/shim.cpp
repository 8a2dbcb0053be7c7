// shim's protocols and the security-hook override.
//
// The firmware calls LoadImage's authentication through two hooks: the first (security)
// sees only the device path, the second (security2) also the bytes when LoadImage was given
// a buffer. Replacing both lets a validator accept one image from memory while every other
// image still gets the firmware's own verdict from the saved hook.
#include "boot/shim.h"

#include "boot/efi-files.h"
#include "boot/util.h"

namespace corvane {

SecurityOverride security_override;

bool shim_lock_available() {
  SHIM_LOCK_PROTOCOL *shim_lock = nullptr;
  return !EFI_ERROR(locate_protocol(&shim_lock));
}

bool shim_image_loader_available() {
  void *iface = nullptr;
  return !EFI_ERROR(BS->LocateProtocol(&SHIM_IMAGE_LOADER_PROTOCOL::guid, nullptr, &iface));
}

void install_security_override(SecurityValidator validator, const void *context) {
  security_override = SecurityOverride{nullptr, nullptr, nullptr, nullptr, validator, context};

  EFI_SECURITY_ARCH_PROTOCOL *security = nullptr;
  if (!EFI_ERROR(locate_protocol(&security))) {
    security_override.security = security;
    security_override.original_hook = security->FileAuthenticationState;
    security->FileAuthenticationState = security_hook;
  }

  EFI_SECURITY2_ARCH_PROTOCOL *security2 = nullptr;
  if (!EFI_ERROR(locate_protocol(&security2))) {
    security_override.security2 = security2;
    security_override.original_hook2 = security2->FileAuthentication;
    security2->FileAuthentication = security2_hook;
  }
}

void restore_security_hooks() {
  if (security_override.original_hook)
    security_override.security->FileAuthenticationState = security_override.original_hook;
  if (security_override.original_hook2)
    security_override.security2->FileAuthentication = security_override.original_hook2;
}

EFI_STATUS EFIAPI security_hook(const EFI_SECURITY_ARCH_PROTOCOL *, UINT32 authentication_status,
                                const EFI_DEVICE_PATH *file) {
  assert_se(security_override.validator);
  assert_se(security_override.security);
  assert_se(security_override.original_hook);

  if (security_override.validator(security_override.validator_context, file, nullptr, 0)) return EFI_SUCCESS;
  return security_override.original_hook(security_override.security, authentication_status, file);
}

EFI_STATUS EFIAPI security2_hook(const EFI_SECURITY2_ARCH_PROTOCOL *, const EFI_DEVICE_PATH *device_path,
                                 void *file_buffer, UINTN file_size, BOOLEAN boot_policy) {
  assert_se(security_override.validator);
  assert_se(security_override.security2);
  assert_se(security_override.original_hook2);

  if (security_override.validator(security_override.validator_context, device_path, file_buffer, file_size))
    return EFI_SUCCESS;
  return security_override.original_hook2(security_override.security2, device_path, file_buffer, file_size,
                                          boot_policy);
}

bool shim_validate(const void *, const EFI_DEVICE_PATH *device_path, const void *file_buffer, size_t file_size) {
  PoolPtr<uint8_t> file_read;
  if (!file_buffer) {
    if (!device_path) return false;
    size_t size = 0;
    if (EFI_ERROR(load_file_from_simple_filesystem(device_path, file_read.out(), &size))) return false;
    file_buffer = file_read.get();
    file_size = size;
  }

  SHIM_LOCK_PROTOCOL *shim_lock = nullptr;
  if (EFI_ERROR(locate_protocol(&shim_lock))) return false;

  // Verify takes a 32-bit size: a larger buffer cannot be verified as a whole.
  if (file_size > UINT32_MAX) return false;
  return shim_lock->Verify(file_buffer, static_cast<UINT32>(file_size)) == EFI_SUCCESS;
}

}  // namespace corvane
