// Reads of physical memory through the one seam, phys_to_ptr (cpu-seam.h): the address
// itself in the image, a test's fake memory on the host.
#pragma once

#include <cstddef>
#include <cstdint>
#include "kernel/boot/byte-span.h"

#include "kernel/boot/cpu-seam.h"

namespace zorva {

// A little-endian value of type T (an unsigned integer) at a physical address, read a
// byte at a time so that no alignment is assumed.
template <class T>
T phys_read(uint64_t addr) {
  const volatile uint8_t *p = phys_to_ptr(addr);
  T v = 0;
  for (size_t i = 0; i < sizeof(T); ++i) v |= T(p[i]) << (8 * i);
  return v;
}

// len bytes of physical memory seen as a parser's input.
inline byte_span phys_span(uint64_t addr, size_t len) {
  return {const_cast<const uint8_t *>(phys_to_ptr(addr)), len};
}

// A little-endian unsigned value at offset off of a span the caller has checked.
template <class T>
T span_read(byte_span s, size_t off) {
  T v = 0;
  for (size_t i = 0; i < sizeof(T); ++i) v |= T(s[off + i]) << (8 * i);
  return v;
}

}  // namespace zorva
