// The log level from an SMBIOS OEM string, so a VM's host can ask for debug output.
#include "boot/confidential-vm.h"
#include "boot/efi-log.h"
#include "boot/smbios.h"
#include "fundamental/string-util.h"

namespace corvane {

void log_set_max_level_from_smbios() {
  // Inside a confidential VM the host is not trusted with our settings.
  if (is_confidential_vm()) return;

  const char *value = smbios_find_oem_string("io.corvane.boot.loglevel=");
  if (!value) return;

  static constexpr const char *level_names[] = {"emerg",   "alert",  "crit", "err",
                                                "warning", "notice", "info", "debug"};
  for (int32_t level = 0; level < 8; level++) {
    if (strncmp8(value, level_names[level], SIZE_MAX) == 0) {
      log_max_level = level;
      return;
    }
  }
  log_warning(EFI_SUCCESS, "Failed to parse log level '%s', ignoring.", value);
}

}  // namespace corvane
