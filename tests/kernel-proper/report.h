// The report: one "KP: key=value" line per fact on COM1, between "KP: begin" and
// "KP: end". Numbers are "0x" hexadecimal unless the key names a count or an index.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kp {

void fact_hex(const char* key, uint64_t v);
void fact_dec(const char* key, uint64_t v);
// key[index]=...: the start of an indexed line; the caller prints the values.
void fact_indexed(const char* key, uint64_t index);
// Text with bytes outside printable ASCII and the backslash written as \xHH; stops
// at a NUL or after `max` bytes.
void fact_text(const char* key, const char* text, size_t max);
void fact_digest(const char* key, const uint8_t digest[32]);
// One byte as two lowercase hexadecimal digits, no prefix.
void put_hex_byte(uint8_t b);
// Escapes one byte into out (1 or 4 characters, returned); used by fact_text.
size_t escape_byte(uint8_t b, char out[4]);

}  // namespace kp
