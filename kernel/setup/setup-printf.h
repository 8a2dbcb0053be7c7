// The setup's formatting engine and its two printers. Output is bounded by the buffer:
// at most size - 1 characters and a NUL are stored.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace zorva::setup {

// The number of characters stored (without the NUL).
int setup_vsprintf(char *buf, size_t size, const char *fmt, va_list args);
[[gnu::format(printf, 3, 4)]] int setup_sprintf(char *buf, size_t size, const char *fmt, ...);

// Formats into a 1 KiB buffer on the stack and prints it; returns the length.
[[gnu::format(printf, 1, 2)]] int setup_printf(const char *fmt, ...);

}  // namespace zorva::setup
