#include "report.h"

#include "serial.h"

namespace kp {

namespace {

void key_prefix(const char* key) {
  serial_puts("KP: ");
  serial_puts(key);
  serial_putc('=');
}

char hex_digit(unsigned d) {
  return static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
}

}  // namespace

void fact_hex(const char* key, uint64_t v) {
  key_prefix(key);
  serial_put_hex(v);
  serial_putc('\n');
}

void fact_dec(const char* key, uint64_t v) {
  key_prefix(key);
  serial_put_dec(v);
  serial_putc('\n');
}

void fact_indexed(const char* key, uint64_t index) {
  serial_puts("KP: ");
  serial_puts(key);
  serial_putc('[');
  serial_put_dec(index);
  serial_puts("]=");
}

size_t escape_byte(uint8_t b, char out[4]) {
  if (b >= 0x20 && b < 0x7f && b != '\\') {
    out[0] = static_cast<char>(b);
    return 1;
  }
  out[0] = '\\';
  out[1] = 'x';
  out[2] = hex_digit(b >> 4);
  out[3] = hex_digit(b & 0xf);
  return 4;
}

void fact_text(const char* key, const char* text, size_t max) {
  key_prefix(key);
  for (size_t i = 0; i < max && text[i] != '\0'; i++) {
    char buf[4];
    const size_t n = escape_byte(static_cast<uint8_t>(text[i]), buf);
    for (size_t j = 0; j < n; j++) serial_putc(buf[j]);
  }
  serial_putc('\n');
}

void put_hex_byte(uint8_t b) {
  serial_putc(hex_digit(b >> 4));
  serial_putc(hex_digit(b & 0xf));
}

void fact_digest(const char* key, const uint8_t digest[32]) {
  key_prefix(key);
  for (int i = 0; i < 32; i++) put_hex_byte(digest[i]);
  serial_putc('\n');
}

}  // namespace kp
