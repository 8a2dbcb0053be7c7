// The Loader variables a boot manager publishes (where the stub booted from, on which
// firmware, with which TPM banks and keyboard layout), written only where no earlier boot
// stage wrote them, so the first writer wins.
//
// API summary
//   export_common_variables(loaded_image)   the seven variables, each when it is absent.
//   tpm_get_active_pcr_banks()              the TPM's active PCR bank bitmap (0: no TPM).
//   hii_query_keyboard_layout_language()    language tag of the current keyboard layout.
// All are volatile with boot-service and runtime access; refused writes are not reported.
#pragma once

#include <cstdint>

#include "efi/efi.h"

namespace corvane {

void export_common_variables(const EFI_LOADED_IMAGE_PROTOCOL *loaded_image);

// 0xffffffff (every bank) for a TCG2 protocol too old to ask.
uint32_t tpm_get_active_pcr_banks();

// A new UTF-16 string such as "en-US", or null.
char16_t *hii_query_keyboard_layout_language();

}  // namespace corvane
