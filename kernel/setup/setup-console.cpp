#include "kernel/setup/setup-console.h"

#include "kernel/setup/setup-cmdline.h"
#include "kernel/setup/setup-seam.h"
#include "kernel/setup/setup-state.h"
#include "kernel/setup/setup-string.h"

namespace zorva::setup {

uint16_t early_serial_base;

namespace {

constexpr uint16_t kCom1 = 0x3f8, kCom2 = 0x2f8;
constexpr int kDefaultBaud = 9600;
constexpr int kUartClock = 115200;
// UART registers, from the base port.
constexpr uint16_t kDivLow = 0, kIntEnable = 1, kDivHigh = 1, kFifo = 2, kLineCtrl = 3, kModemCtrl = 4,
                   kLineStatus = 5;
constexpr uint8_t kDlab = 0x80, kTransmitEmpty = 0x20;

void bios_putchar(char c) {
  BiosRegs r;
  bios_regs_init(r);
  r.bx = 0x0007;
  r.cx = 1;
  r.ah = 0x0e;
  r.al = static_cast<uint8_t>(c);
  bios_call(0x10, &r, nullptr);
}

void serial_putchar(char c) {
  for (unsigned tries = 0xffff; tries && !(inb(early_serial_base + kLineStatus) & kTransmitEmpty); --tries)
    port_delay();
  outb(static_cast<uint8_t>(c), early_serial_base);
}

bool starts_with(const char *s, const char *prefix) { return !strncmp(s, prefix, strnlen(prefix, 32)); }

int baud_from(const char *s) {
  int baud = static_cast<int>(simple_strtoull(s, nullptr, 0));
  return baud ? baud : kDefaultBaud;
}

// earlyprintk=serial[,0xPORT|,ttySn][,BAUD] or earlyprintk=ttySn[,BAUD].
bool parse_earlyprintk(uint16_t *port, int *baud) {
  char arg[32];
  if (setup_option_value("earlyprintk", arg, sizeof(arg)) <= 0) return false;
  const char *e = arg;
  uint16_t p = 0;
  if (starts_with(e, "serial")) {
    p = kCom1;
    e += 6;
  }
  if (*e == ',') ++e;
  if (p && starts_with(e, "0x")) {
    char *end;
    p = static_cast<uint16_t>(simple_strtoull(e, &end, 16));
    if (!p) p = kCom1;
    e = end;
  } else if (starts_with(e, "ttyS")) {
    p = e[4] == '1' ? kCom2 : kCom1;
    e += e[4] ? 5 : 4;
  }
  if (*e == ',') ++e;
  *port = p;
  *baud = baud_from(e);
  return p != 0;
}

// The rate the UART is programmed for now.
int probe_baud(uint16_t port) {
  uint8_t lcr = inb(port + kLineCtrl);
  outb(lcr | kDlab, port + kLineCtrl);
  unsigned divisor = inb(port + kDivLow) | (unsigned{inb(port + kDivHigh)} << 8);
  outb(lcr, port + kLineCtrl);
  // A divisor latch of 0 programs no rate; keep the default one.
  return divisor ? kUartClock / static_cast<int>(divisor) : kDefaultBaud;
}

// console=uart8250,io,PORT[,BAUD] or console=uart,io,PORT[,BAUD].
bool parse_console_uart(uint16_t *port, int *baud) {
  char arg[64];
  if (setup_option_value("console", arg, sizeof(arg)) <= 0) return false;
  const char *e;
  if (starts_with(arg, "uart8250,io,")) e = arg + 12;
  else if (starts_with(arg, "uart,io,")) e = arg + 8;
  else return false;
  char *end;
  uint16_t p = static_cast<uint16_t>(simple_strtoull(e, &end, 0));
  if (!p) return false;
  *port = p;
  *baud = *end == ',' ? baud_from(end + 1) : probe_baud(p);
  return true;
}

}  // namespace

void setup_putchar(char c) {
  if (c == '\n') setup_putchar('\r');
  bios_putchar(c);
  if (early_serial_base) serial_putchar(c);
}

void setup_puts(const char *s) {
  while (*s) setup_putchar(*s++);
}

void serial_setup_port(uint16_t port, int baud) {
  outb(0x03, port + kLineCtrl);
  outb(0, port + kIntEnable);
  outb(0, port + kFifo);
  outb(0x03, port + kModemCtrl);
  // A rate that gives no divisor (0, negative, above the UART's clock) runs at 9600.
  int divisor = baud > 0 ? kUartClock / baud : 0;
  if (divisor <= 0) divisor = kUartClock / kDefaultBaud;
  uint8_t lcr = inb(port + kLineCtrl);
  outb(lcr | kDlab, port + kLineCtrl);
  outb(static_cast<uint8_t>(divisor), port + kDivLow);
  outb(static_cast<uint8_t>(divisor >> 8), port + kDivHigh);
  outb(lcr & ~kDlab, port + kLineCtrl);
  early_serial_base = port;
}

void setup_console_init() {
  uint16_t port = 0;
  int baud = kDefaultBaud;
  if (!parse_earlyprintk(&port, &baud) && !parse_console_uart(&port, &baud)) return;
  serial_setup_port(port, baud);
}

}  // namespace zorva::setup
