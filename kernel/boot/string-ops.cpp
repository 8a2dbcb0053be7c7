#include "kernel/boot/string-ops.h"

#include "kernel/boot/memory-ops.h"

namespace zorva {

size_t strlen(const char *s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

size_t strnlen(const char *s, size_t maxlen) {
  size_t n = 0;
  while (n < maxlen && s[n]) ++n;
  return n;
}

int strcmp(const char *a, const char *b) {
  auto *p = reinterpret_cast<const unsigned char *>(a);
  auto *q = reinterpret_cast<const unsigned char *>(b);
  while (*p && *p == *q) ++p, ++q;
  return int(*p) - int(*q);
}

int strncmp(const char *a, const char *b, size_t n) {
  auto *p = reinterpret_cast<const unsigned char *>(a);
  auto *q = reinterpret_cast<const unsigned char *>(b);
  for (; n; --n, ++p, ++q) {
    if (*p != *q) return *p < *q ? -1 : 1;
    if (!*p) break;
  }
  return 0;
}

const char *strstr(const char *haystack, const char *needle) {
  size_t nlen = strlen(needle);
  if (!nlen) return haystack;
  for (size_t hlen = strlen(haystack); hlen >= nlen; --hlen, ++haystack)
    if (!memcmp(haystack, needle, nlen)) return haystack;
  return nullptr;
}

char *strstr(char *haystack, const char *needle) {
  return const_cast<char *>(strstr(static_cast<const char *>(haystack), needle));
}

const char *strchr(const char *s, int value) {
  char c = static_cast<char>(value);
  for (; *s != c; ++s)
    if (!*s) return nullptr;
  return s;
}

char *strchr(char *s, int value) {
  return const_cast<char *>(strchr(static_cast<const char *>(s), value));
}

}  // namespace zorva
