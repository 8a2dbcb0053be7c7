#include "boot/secure-boot.h"

#include "boot/efi-efivars.h"
#include "boot/util.h"

namespace corvane {

bool secure_boot_enabled() {
  uint8_t *value = nullptr;
  size_t size = 0;
  EFI_STATUS err = efivar_get_raw(EFI_GLOBAL_VARIABLE, u"SecureBoot", nullptr, &value, &size);
  bool enabled = !EFI_ERROR(err) && size >= 1 && value[0] != 0;
  free(value);
  return enabled;
}

}  // namespace corvane
