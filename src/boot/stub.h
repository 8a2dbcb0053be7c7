// The stub's main flow: `run` drives every step of one boot in a fixed order.
#pragma once

#include "efi/efi.h"

namespace corvane {

// Runs one boot from the stub's image handle. Returns only when the boot cannot go on or
// the kernel image could not be started or came back.
[[nodiscard]] EFI_STATUS run(EFI_HANDLE stub_image);

}  // namespace corvane
