// The C symbols the compiler may emit calls to (structure copies, zeroing, comparisons of
// std::string_view). Firmware build only: on the host they are the C library's.
//
// memcmp here keeps the C contract (the sign of the first difference), because compiler
// and standard-header callers may order by it; zorva::memcmp answers equality only.
#include <cstddef>
#include <cstdint>

#include "kernel/boot/memory-ops.h"
#include "kernel/boot/string-ops.h"

extern "C" {

void *memcpy(void *dst, const void *src, size_t n) { return zorva::memcpy(dst, src, n); }

void *memmove(void *dst, const void *src, size_t n) { return zorva::memmove(dst, src, n); }

void *memset(void *dst, int value, size_t n) { return zorva::memset(dst, value, n); }

int memcmp(const void *a, const void *b, size_t n) {
  auto *p = static_cast<const uint8_t *>(a);
  auto *q = static_cast<const uint8_t *>(b);
  for (size_t i = 0; i < n; ++i)
    if (p[i] != q[i]) return p[i] < q[i] ? -1 : 1;
  return 0;
}

size_t strlen(const char *s) { return zorva::strlen(s); }

}  // extern "C"
