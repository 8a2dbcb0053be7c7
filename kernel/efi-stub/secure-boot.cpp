/*
 * Reduces three firmware variables to one mode. A missing SecureBoot means disabled, any other
 * read error unknown; after that SetupMode and MokSBStateRT can only turn the result to disabled,
 * and failing to read either does not.
 */
#include "kernel/efi-stub/secure-boot.h"

#include "efi/shim-variables.h"
#include "kernel/efi-stub/efi-call.h"
#include "kernel/efi-stub/printk.h"
#include "kernel/include/boot-params.h"

namespace zorva {

uint8_t stub_secure_boot_mode() {
  uint8_t secure_boot = 0;
  UINTN size = 1;
  EFI_STATUS status = fw_get_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, nullptr, &size, &secure_boot);
  if (status == EFI_NOT_FOUND) return EFI_SECUREBOOT_MODE_DISABLED;
  if (EFI_ERROR(status)) {
    stub_printk("\0013ERROR: Could not determine UEFI Secure Boot status.\n");
    return EFI_SECUREBOOT_MODE_UNKNOWN;
  }

  uint8_t setup_mode = 0;
  // GetVariable writes a size back, so it is set to 1 again before each call.
  size = 1;
  if (EFI_ERROR(fw_get_variable(u"SetupMode", EFI_GLOBAL_VARIABLE, nullptr, &size, &setup_mode))) setup_mode = 0;
  if (secure_boot == 0 || setup_mode == 1) return EFI_SECUREBOOT_MODE_DISABLED;

  // shim leaves a volatile MokSBStateRT of 1 when its user switched validation off.
  uint8_t moksb_state = 0;
  UINT32 attributes = 0;
  size = 1;
  status = fw_get_variable(u"MokSBStateRT", SHIM_LOCK_GUID, &attributes, &size, &moksb_state);
  // A non-volatile variable is ignored: it could have been stored from a running system instead of
  // by shim during this boot.
  if (!EFI_ERROR(status) && !(attributes & EFI_VARIABLE_NON_VOLATILE) && moksb_state == 1)
    return EFI_SECUREBOOT_MODE_DISABLED;

  stub_printk("\0016UEFI Secure Boot is enabled.\n");
  return EFI_SECUREBOOT_MODE_ENABLED;
}

}  // namespace zorva
