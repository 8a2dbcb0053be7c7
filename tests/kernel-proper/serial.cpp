#include "serial.h"

#include "cpu.h"

namespace kp {

namespace {
constexpr uint16_t kCom1 = 0x3f8;
constexpr uint8_t kLsrTransmitEmpty = 0x20;
}  // namespace

void serial_init() {
  outb(kCom1 + 1, 0x00);  // no interrupts
  outb(kCom1 + 3, 0x80);  // divisor latch
  outb(kCom1 + 0, 0x01);  // 115200 baud
  outb(kCom1 + 1, 0x00);
  outb(kCom1 + 3, 0x03);  // 8N1
  outb(kCom1 + 2, 0xc7);  // FIFOs on and cleared
  outb(kCom1 + 4, 0x03);  // DTR, RTS
}

void serial_putc(char c) {
  while (!(inb(kCom1 + 5) & kLsrTransmitEmpty)) {
  }
  outb(kCom1, static_cast<uint8_t>(c));
}

void serial_puts(const char* s) {
  while (*s) serial_putc(*s++);
}

void serial_put_hex(uint64_t v) {
  serial_putc('0');
  serial_putc('x');
  int shift = 60;
  while (shift > 0 && ((v >> shift) & 0xf) == 0) shift -= 4;
  for (; shift >= 0; shift -= 4) {
    const unsigned d = (v >> shift) & 0xf;
    serial_putc(static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10));
  }
}

void serial_put_dec(uint64_t v) {
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n > 0) serial_putc(digits[--n]);
}

}  // namespace kp
