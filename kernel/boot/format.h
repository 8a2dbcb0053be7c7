// The formatting engine of the kernel image: printf-style output into a fixed buffer.
//
// Conversions: c s d i u o x X p and %%, flags "-+ #0", width and precision (also "*"),
// qualifiers hh h l ll. With l, c and s take UTF-16 (char16_t) and emit UTF-8; an unpaired
// surrogate becomes U+FFFD. Any other conversion character ends the output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdarg.h>

namespace zorva {

// Stores bytes only below size, then a NUL at min(length, size - 1) when size is not 0; a
// multi-byte UTF-8 sequence that would reach the last byte is replaced by a NUL. Returns
// the length the whole output needs (without the NUL), at most INT_MAX. Widths and
// precisions taken from "*" are clamped to the buffer size.
int stub_vsnprintf(char *buffer, size_t size, const char *format, va_list args);
int stub_snprintf(char *buffer, size_t size, const char *format, ...);

// A decimal number at *cursor (saturating at INT_MAX), or the next int argument for "*";
// 0 without advancing for anything else.
int format_get_int(const char **cursor, va_list *args);

// Four decimal digits of value (below 10000), leading zeros included, before end.
void format_put_dec4(char *end, uint32_t value);

// value % 10000 with format_put_dec4; returns value / 10000.
uint32_t format_split_dec4(char *end, uint32_t value);

}  // namespace zorva
