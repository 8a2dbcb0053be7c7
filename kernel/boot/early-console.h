// Early console of the boot-protocol path: an 8250/16550 serial port and the VGA text
// screen, whichever are set up. On the EFI path both stay off and printing does nothing.
#pragma once

#include <cstdint>

namespace zorva {

// Serial state: the base port, 0 while there is no serial output.
extern uint16_t early_serial_base;

// VGA state, set from screen_info by the decompressor: the text buffer's physical address
// (0xb8000 colour, 0xb0000 monochrome), the CRTC index port (0x3d4 or 0x3b4; data is the
// next port), and the screen size (0 lines or 0 columns = no VGA output). The cursor lives
// in screen_info's orig_x and orig_y of boot_params_ptr.
extern uint64_t vga_text_base;
extern uint16_t vga_crtc_port;
extern uint32_t vga_lines;
extern uint32_t vga_cols;

inline constexpr uint16_t kSerialDefaultPort = 0x3f8;
inline constexpr int kSerialDefaultBaud = 9600;
inline constexpr int kSerialClock = 115200;

// Programs the UART (8N1, no interrupts, no FIFO, DTR and RTS) for baud and makes it the
// early serial port. A baud of 0 or below gives 9600; above 115200 the divisor is 0.
void serial_port_init(uint16_t port, int baud);

// Sets up the serial port from "earlyprintk", else from "console=uart8250,io,..." or
// "console=uart,io,...", of the boot command line.
void serial_console_setup();

void serial_put_char(char c);

void vga_scroll_up();

void console_put_string(const char *text);

// value in base (2 to 36, lower-case letters) with at least min_digits digits (at most 79).
void console_put_number(uint64_t value, unsigned base, unsigned min_digits);

// Exactly 16 hexadecimal digits.
void console_put_hex(uint64_t value);

}  // namespace zorva
