// Warnings and fatal errors of the boot path, on the early console.
#pragma once

namespace zorva {

// "\n\n", message, "\n\n"; returns.
void boot_warn(const char *message);

// "\n\n", message, "\n\n", " -- System halted", then halts for good.
[[noreturn]] void boot_error_halt(const char *message);

// Formats with stub_vsnprintf into a 1 KiB buffer (a trailing newline of a message that
// fit is dropped) and halts through boot_error_halt.
[[noreturn]] void boot_fatal_printf(const char *format, ...);

}  // namespace zorva
