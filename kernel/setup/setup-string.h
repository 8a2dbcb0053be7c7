// String, memory and number routines of the 16-bit setup (offsets in its segment), and
// copies between the setup segment and memory elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zorva::setup {

void *memcpy(void *dst, const void *src, size_t n);
void *memset(void *dst, int c, size_t n);
int memcmp(const void *a, const void *b, size_t n);
int strcmp(const char *a, const char *b);
int strncmp(const char *a, const char *b, size_t n);
size_t strnlen(const char *s, size_t max);
// Reads a number in base (0: 0x hexadecimal, 0 octal, else decimal); *end is set behind
// the digits when not null.
unsigned long long simple_strtoull(const char *s, char **end, unsigned base);

// 16-bit cells between the setup segment and seg:off (the text screen).
void far_copy_words_in(uint16_t *dst, uint16_t seg, uint16_t off, size_t words);
void far_copy_words_out(uint16_t seg, uint16_t off, const uint16_t *src, size_t words);

}  // namespace zorva::setup
