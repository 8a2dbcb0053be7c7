// Memory routines of the boot path. The C symbols the compiler may call are thin
// wrappers over these, in the firmware build only (libc-symbols.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace zorva {

void *memset(void *dst, int value, size_t n);

// Forward copy. An overlap with the destination above the source is survivable: it warns
// through boot_warn and then copies backwards, so the result is that of memmove.
void *memcpy(void *dst, const void *src, size_t n);

void *memmove(void *dst, const void *src, size_t n);

// Equality only: 0 when the n bytes are equal, 1 otherwise.
int memcmp(const void *a, const void *b, size_t n);

}  // namespace zorva
