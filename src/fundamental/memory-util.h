// Wiping memory that held secrets, so that the compiler cannot drop the stores as dead.
#pragma once

#include <cstddef>

namespace corvane {

// Zeroes n bytes at p. The empty asm that takes p and clobbers memory makes the
// zeros observable, so the fill survives even right before the memory goes out of use.
inline void explicit_bzero_safe(void *p, size_t n) {
  if (!p || n == 0)
    return;
  __builtin_memset(p, 0, n);
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

} // namespace corvane
