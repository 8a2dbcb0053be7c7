// The Secure Boot state the kernel proper finds in boot_params.secure_boot.
#pragma once

#include <cstdint>

namespace zorva {

// EFI_SECUREBOOT_MODE_* (kernel/include/boot-params.h) from the firmware's SecureBoot and
// SetupMode variables and shim's MokSBStateRT.
uint8_t stub_secure_boot_mode();

}  // namespace zorva
