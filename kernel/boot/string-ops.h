// Byte-string routines of the boot path (NUL-terminated 8-bit text).
#pragma once

#include <cstddef>

namespace zorva {

size_t strlen(const char *s);
size_t strnlen(const char *s, size_t maxlen);

// Difference of the first differing bytes as unsigned values (first minus second).
int strcmp(const char *a, const char *b);

// -1 or 1 at the first difference within n bytes, 0 when equal that far or up to a common NUL.
int strncmp(const char *a, const char *b, size_t n);

// First occurrence of needle; haystack itself for an empty needle; nullptr when absent.
const char *strstr(const char *haystack, const char *needle);
char *strstr(char *haystack, const char *needle);

// First byte equal to value (the terminator when value is 0); nullptr when the NUL comes first.
const char *strchr(const char *s, int value);
char *strchr(char *s, int value);

}  // namespace zorva
