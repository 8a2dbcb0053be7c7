// The printf engine of corvane-stub: 8-bit formats, UTF-16 output.
//
// API summary
//   printf_internal(status, format, args, return_string)  the engine; "%m" renders status.
//   xasprintf(format, ...)      new UTF-16 string in pool memory (caller frees), never null.
//   printf_console(format, ...) the text on ST->ConOut, no prefix, not counted as a message.
//   output_string_safe(console, text)  prints text, re-applying the current attribute after
//                               every line end.
//   console_set_attribute_forced(attr)  sets attr ^ 0x08, then attr.
//
// Conversions: %d %i %u %x %X %c %s (%ls: UTF-16) %p %m %% with flags "-+ #0", width,
// precision and "*". Without a length modifier integers are read as (unsigned) int; "l",
// "ll", "z", "j", "t" read 64 bits, so pass 64-bit values to %lu/%zu/%lx (cast 32-bit ones).
// "h"/"hh" read an int; unsigned conversions then keep only the low 16/8 bits. "\n" becomes
// "\r\n". Every fault (unknown conversion, width above 2^31-1, ...) is an assertion failure.
#pragma once

#include <stdarg.h>

#include "efi/efi.h"

namespace corvane {

char16_t *printf_internal(EFI_STATUS status, const char *format, va_list ap, bool return_string);
char16_t *xasprintf(const char *format, ...);
void printf_console(const char *format, ...);

// A null console prints nothing; a null text is an assertion failure.
void output_string_safe(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *console, const char16_t *text);
EFI_STATUS console_set_attribute_forced(UINTN attribute);

// The firmware's text for a status, or null when it has none ("%m" then prints the value).
const char *efi_status_text(EFI_STATUS status);

}  // namespace corvane
