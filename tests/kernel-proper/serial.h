// COM1 output of the test kernel proper. These routines use no absolute addresses
// (no tables, no string literals), so they work before the relocations are checked.
#pragma once

#include <cstdint>

namespace kp {

void serial_init();
void serial_putc(char c);
void serial_puts(const char* s);
void serial_put_hex(uint64_t v);  // "0x" and lowercase digits, no leading zeros
void serial_put_dec(uint64_t v);

}  // namespace kp
