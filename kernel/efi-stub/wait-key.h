// Waiting for a key on the firmware's console input, with a time-out.
#pragma once

#include <cstdint>

#include "efi/efi.h"

namespace zorva {

// EFI_SUCCESS with the key, EFI_TIMEOUT after microseconds, EFI_UNSUPPORTED without a
// console input, or the firmware's failure.
EFI_STATUS stub_wait_for_key(uint64_t microseconds, EFI_INPUT_KEY *key);

}  // namespace zorva
