// Text and number output to every early console device that is set up.
#include "kernel/boot/early-console.h"

namespace zorva {

void vga_put_string(const char *text);  // early-vga.cpp

void console_put_string(const char *text) {
  if (early_serial_base) {
    for (const char *p = text; *p; ++p) {
      if (*p == '\n') serial_put_char('\r');
      serial_put_char(*p);
    }
  }
  if (vga_lines && vga_cols) vga_put_string(text);
}

void console_put_number(uint64_t value, unsigned base, unsigned min_digits) {
  constexpr unsigned kMaxDigits = 79;
  const char *digit_chars = "0123456789abcdefghijklmnopqrstuvwxyz";
  char buf[kMaxDigits + 1];
  char *p = buf + kMaxDigits;
  *p = '\0';
  unsigned n = 0;
  while (n < kMaxDigits && (value || n < min_digits)) {
    *--p = digit_chars[value % base];
    value /= base;
    ++n;
  }
  console_put_string(p);
}

void console_put_hex(uint64_t value) { console_put_number(value, 16, 16); }

}  // namespace zorva
