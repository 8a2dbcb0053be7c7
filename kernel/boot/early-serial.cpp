// The early serial port: UART programming, output, and the command-line set-up.
#include "kernel/boot/boot-cmdline.h"
#include "kernel/boot/cpu-seam.h"
#include "kernel/boot/early-console.h"
#include "kernel/boot/number-parse.h"
#include "kernel/boot/port-io.h"
#include "kernel/boot/string-ops.h"

namespace zorva {

// In initialised data: it is read before anything could clear the zero-initialised data.
[[gnu::section(".data")]] uint16_t early_serial_base = 0;

namespace {

enum : uint16_t {
  kUartData = 0,        // divisor low with DLAB
  kUartIntEnable = 1,   // divisor high with DLAB
  kUartFifoCtrl = 2,
  kUartLineCtrl = 3,
  kUartModemCtrl = 4,
  kUartLineStatus = 5,
};

constexpr uint8_t kLineCtrlDlab = 0x80;
constexpr uint8_t kLineStatusThre = 0x20;
constexpr unsigned kTransmitPolls = 65535;

inline bool starts_with(const char *s, const char *prefix) { return !strncmp(s, prefix, strlen(prefix)); }

// The rate the UART is programmed for now, from its divisor latch.
int current_baud(uint16_t port) {
  uint8_t lcr = io_inb(port + kUartLineCtrl);
  io_outb(lcr | kLineCtrlDlab, port + kUartLineCtrl);
  unsigned divisor = io_inb(port + kUartData);
  divisor |= unsigned(io_inb(port + kUartIntEnable)) << 8;
  io_outb(lcr, port + kUartLineCtrl);
  return divisor ? kSerialClock / int(divisor) : kSerialDefaultBaud;
}

// "earlyprintk=serial[,0xPORT|,ttySn][,baud]" and the forms without "serial".
void setup_from_earlyprintk(const char *arg) {
  uint16_t port = 0;
  bool port_in_hex = false;
  const char *e = arg;

  if (starts_with(arg, "serial")) {
    port = kSerialDefaultPort;
    e = arg + 6;
    if (*e == ',') {
      ++e;
      if (e[0] == '0' && e[1] == 'x') {
        const char *end;
        uint64_t p = simple_strtoull(e, &end, 16);
        if (p) {
          port = static_cast<uint16_t>(p);
          port_in_hex = true;
          e = end;
        }
      }
    }
  } else if (*e == ',') {
    ++e;
  }

  if (!port_in_hex && starts_with(e, "ttyS")) {
    port = e[4] == '1' ? 0x2f8 : 0x3f8;
    e += e[4] ? 5 : 4;  // never past the terminator of a bare "ttyS"
  }

  if (*e == ',') ++e;
  // The conversion to int may wrap; serial_port_init turns what is not positive into 9600.
  int baud = static_cast<int>(simple_strtoull(e, nullptr, 0));
  if (baud == 0) baud = kSerialDefaultBaud;

  if (port) serial_port_init(port, baud);
}

// "console=uart8250,io,PORT[,baud]" or "console=uart,io,PORT[,baud]".
void setup_from_console(const char *arg) {
  const char *e;
  if (starts_with(arg, "uart8250,io,"))
    e = arg + 12;
  else if (starts_with(arg, "uart,io,"))
    e = arg + 8;
  else
    return;

  uint16_t port = static_cast<uint16_t>(simple_strtoull(e, &e, 0));
  if (!port) return;

  int baud;
  if (*e == ',') {
    baud = static_cast<int>(simple_strtoull(e + 1, nullptr, 0));
    if (baud == 0) baud = kSerialDefaultBaud;
  } else {
    baud = current_baud(port);
  }
  serial_port_init(port, baud);
}

}  // namespace

void serial_port_init(uint16_t port, int baud) {
  if (baud <= 0) baud = kSerialDefaultBaud;

  io_outb(0x03, port + kUartLineCtrl);  // 8N1
  io_outb(0x00, port + kUartIntEnable);
  io_outb(0x00, port + kUartFifoCtrl);
  io_outb(0x03, port + kUartModemCtrl);  // DTR, RTS

  unsigned divisor = unsigned(kSerialClock / baud);
  uint8_t lcr = io_inb(port + kUartLineCtrl);
  io_outb(lcr | kLineCtrlDlab, port + kUartLineCtrl);
  io_outb(divisor & 0xff, port + kUartData);
  io_outb((divisor >> 8) & 0xff, port + kUartIntEnable);
  io_outb(lcr & ~kLineCtrlDlab, port + kUartLineCtrl);

  early_serial_base = port;
}

void serial_console_setup() {
  char arg[64];

  if (boot_cmdline_find_option("earlyprintk", arg, 32) > 0) setup_from_earlyprintk(arg);

  if (early_serial_base) return;
  if (boot_cmdline_find_option("console", arg, sizeof arg) > 0) setup_from_console(arg);
}

void serial_put_char(char c) {
  uint16_t base = early_serial_base;
  for (unsigned polls = 0; polls < kTransmitPolls; ++polls) {
    if (io_inb(base + kUartLineStatus) & kLineStatusThre) break;
    cpu_relax();
  }
  io_outb(static_cast<uint8_t>(c), base + kUartData);
}

}  // namespace zorva
