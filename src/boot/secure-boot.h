// Whether the firmware enforces Secure Boot, as its "SecureBoot" variable says.
#pragma once

namespace corvane {

// True when the global "SecureBoot" variable holds at least one byte and the first is not
// 0; false when it cannot be read, is empty, or is 0. Asked afresh at every call.
bool secure_boot_enabled();

}  // namespace corvane
