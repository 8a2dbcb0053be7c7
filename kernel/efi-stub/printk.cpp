// Levelled console messages of the EFI stub, UTF-8 in, UTF-16 to the firmware.
#include "kernel/efi-stub/printk.h"

#include <stdarg.h>

#include "kernel/boot/format.h"
#include "kernel/efi-stub/efi-call.h"

namespace zorva {

namespace {

constexpr char kSoh = 0x01;

// Decodes one UTF-8 sequence at s into *code_point; returns its length, or 0 when the
// bytes there are not a valid, shortest-form sequence of a scalar value.
size_t decode_utf8(const unsigned char *s, uint32_t *code_point) {
  const unsigned char lead = s[0];
  unsigned ones = 0;
  while (ones < 8 && (lead & (0x80u >> ones))) ones++;
  if (ones < 2 || ones > 4) return 0;
  uint32_t cp = lead & (0x7fu >> ones);
  const size_t continuation = ones - 1;
  for (size_t i = 1; i <= continuation; i++) {
    // A NUL ends the string and is no continuation byte, so this never reads past it.
    if ((s[i] & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (s[i] & 0x3f);
  }
  if (cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  if (continuation != size_t(cp > 0x7f) + (cp > 0x7ff) + (cp > 0xffff)) return 0;
  *code_point = cp;
  return ones;
}

}  // namespace

void stub_char16_puts(const char16_t *text) { (void)fw_output_string(text); }

void stub_puts(const char *text) {
  char16_t buffer[128];
  size_t n = 0;
  const auto *s = reinterpret_cast<const unsigned char *>(text);
  while (*s) {
    if (*s == '\n') buffer[n++] = u'\r';
    uint32_t cp;
    const size_t length = decode_utf8(s, &cp);
    if (length == 0) {
      buffer[n++] = char16_t(*s);
      s++;
    } else if (cp <= 0xffff) {
      buffer[n++] = char16_t(cp);
      s += length;
    } else {
      buffer[n++] = char16_t(0xd800 + ((cp - 0x10000) >> 10));
      buffer[n++] = char16_t(0xdc00 + (cp & 0x3ff));
      s += length;
    }
    if (*s == 0 || n > 125) {
      buffer[n] = 0;
      stub_char16_puts(buffer);
      n = 0;
    }
  }
}

int stub_printk(const char *format, ...) {
  int level = -1;
  if (format[0] == kSoh && format[1] >= '0' && format[1] <= '7') level = format[1] - '0';
  if (stub_log_level <= level) return 0;
  if (level != -1) stub_puts("EFI stub: ");
  if (format[0] == kSoh && ((format[1] >= '0' && format[1] <= '7') || format[1] == 'c')) format += 2;

  char buffer[256];
  va_list args;
  va_start(args, format);
  const int length = stub_vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  stub_puts(buffer);
  if (length > 255) {
    stub_puts("[Message truncated]\n");
    return -1;
  }
  return length;
}

}  // namespace zorva
