#include "kernel/setup/setup-string.h"

#include "kernel/setup/setup-seam.h"

namespace zorva::setup {

void *memcpy(void *dst, const void *src, size_t n) {
  auto *d = static_cast<uint8_t *>(dst);
  const auto *s = static_cast<const uint8_t *>(src);
  for (; n >= 4; n -= 4, d += 4, s += 4) __builtin_memcpy(d, s, 4);
  while (n--) *d++ = *s++;
  return dst;
}

void *memset(void *dst, int c, size_t n) {
  auto *d = static_cast<uint8_t *>(dst);
  uint32_t word = 0x01010101u * static_cast<uint8_t>(c);
  for (; n >= 4; n -= 4, d += 4) __builtin_memcpy(d, &word, 4);
  while (n--) *d++ = static_cast<uint8_t>(c);
  return dst;
}

int memcmp(const void *a, const void *b, size_t n) {
  const auto *x = static_cast<const uint8_t *>(a);
  const auto *y = static_cast<const uint8_t *>(b);
  for (size_t i = 0; i < n; ++i)
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  return 0;
}

int strcmp(const char *a, const char *b) {
  while (*a && *a == *b) ++a, ++b;
  return static_cast<uint8_t>(*a) - static_cast<uint8_t>(*b);
}

int strncmp(const char *a, const char *b, size_t n) {
  for (; n; --n, ++a, ++b) {
    if (*a != *b) return static_cast<uint8_t>(*a) - static_cast<uint8_t>(*b);
    if (!*a) break;
  }
  return 0;
}

size_t strnlen(const char *s, size_t max) {
  size_t n = 0;
  while (n < max && s[n]) ++n;
  return n;
}

namespace {

unsigned digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c |= 0x20;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 16;
}

}  // namespace

unsigned long long simple_strtoull(const char *s, char **end, unsigned base) {
  if (base == 0) {
    base = 10;
    if (s[0] == '0') {
      base = 8;
      if ((s[1] | 0x20) == 'x' && digit_value(s[2]) < 16) {
        base = 16;
        s += 2;
      }
    }
  } else if (base == 16 && s[0] == '0' && (s[1] | 0x20) == 'x') {
    s += 2;
  }
  unsigned long long v = 0;
  for (unsigned d; (d = digit_value(*s)) < base; ++s) v = v * base + d;
  if (end) *end = const_cast<char *>(s);
  return v;
}

void far_copy_words_in(uint16_t *dst, uint16_t seg, uint16_t off, size_t words) {
  for (size_t i = 0; i < words; ++i, off += 2) dst[i] = far_read16(seg, off);
}

void far_copy_words_out(uint16_t seg, uint16_t off, const uint16_t *src, size_t words) {
  for (size_t i = 0; i < words; ++i, off += 2) far_write16(seg, off, src[i]);
}

}  // namespace zorva::setup
