// Waiting for one key press on the console, with a time-out.
#pragma once

#include <cstdint>

#include "efi/efi.h"

namespace corvane {

// Relative timer units of 100 ns.
inline constexpr uint64_t CONSOLE_KEY_TIMEOUT_2S = 20'000'000;
// The firmware watchdog around the wait: 300 s, with this code and no data.
inline constexpr UINTN CONSOLE_WATCHDOG_SECONDS = 300;
inline constexpr uint64_t CONSOLE_WATCHDOG_CODE = 0x10000;

// Waits up to timeout_100ns for a key on the console input (the extended protocol of the
// console-input handle, or the simple protocol, and any other extended instance too).
// EFI_TIMEOUT when none came; failures of the timer or the wait are logged and returned.
// The key read is stored in *ret_key when ret_key is not null.
EFI_STATUS console_key_read(uint64_t timeout_100ns, EFI_INPUT_KEY *ret_key);

// Forgets the protocol instances found by the first call (for tests that switch firmware).
void console_key_reset();

}  // namespace corvane
