// Output of the 16-bit setup: the BIOS teletype and, once set up, an 8250 serial port.
#pragma once

#include <cstdint>

namespace zorva::setup {

// Base port of the early serial console, 0 for none.
extern uint16_t early_serial_base;

// "\n" is preceded by "\r"; BIOS teletype output, then the serial port.
void setup_putchar(char c);
void setup_puts(const char *s);

// The serial console from "earlyprintk=" or, failing that, "console=uart...".
void setup_console_init();

// 8n1, no interrupts, no FIFO, DTR and RTS, and the divisor for baud; a rate without a
// divisor (0, or above 115200) gives 9600.
void serial_setup_port(uint16_t port, int baud);

}  // namespace zorva::setup
