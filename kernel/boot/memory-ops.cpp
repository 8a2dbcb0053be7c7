/*
 * Fills, copies and compares memory for the boot path, eight bytes at a time where the direction
 * allows. Both copy routines share one overlap test that picks the direction; only memcpy also
 * warns.
 */
#include "kernel/boot/memory-ops.h"

#include "kernel/boot/boot-report.h"

namespace zorva {

namespace {

// Word loads and stores of unknown alignment; a constant-size copy is always inlined.
inline uint64_t load64(const uint8_t *p) {
  uint64_t v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}

inline void store64(uint8_t *p, uint64_t v) { __builtin_memcpy(p, &v, sizeof v); }

void copy_forward(uint8_t *d, const uint8_t *s, size_t n) {
  // Each word is loaded whole before it is stored, so a destination just below the source
  // overwrites only bytes already read.
  for (; n >= 8; n -= 8, d += 8, s += 8) store64(d, load64(s));
  for (; n; --n) *d++ = *s++;
}

// Going from the last byte down reads each source byte before an overlapping higher destination
// overwrites it.
void copy_backward(uint8_t *d, const uint8_t *s, size_t n) {
  while (n) {
    --n;
    d[n] = s[n];
  }
}

// The destination lies above the source and starts inside it.
inline bool overlaps_above(const void *dst, const void *src, size_t n) {
  auto d = reinterpret_cast<uintptr_t>(dst);
  auto s = reinterpret_cast<uintptr_t>(src);
  // d > s keeps the unsigned difference from wrapping. Source 0x1000 and destination 0x1004
  // overlap for n = 8 but not for n = 4.
  return d > s && d - s < n;
}

}  // namespace

void *memset(void *dst, int value, size_t n) {
  auto *d = static_cast<uint8_t *>(dst);
  uint8_t b = static_cast<uint8_t>(value);
  // The multiplication repeats the byte in all eight positions: 0xab becomes 0xabababababababab.
  uint64_t w = 0x0101010101010101ull * b;
  for (; n >= 8; n -= 8, d += 8) store64(d, w);
  for (; n; --n) *d++ = b;
  return dst;
}

void *memcpy(void *dst, const void *src, size_t n) {
  auto *d = static_cast<uint8_t *>(dst);
  auto *s = static_cast<const uint8_t *>(src);
  if (overlaps_above(dst, src, n)) {
    boot_warn("Avoiding potentially unsafe overlapping memcpy()!");
    copy_backward(d, s, n);
  } else {
    copy_forward(d, s, n);
  }
  return dst;
}

void *memmove(void *dst, const void *src, size_t n) {
  auto *d = static_cast<uint8_t *>(dst);
  auto *s = static_cast<const uint8_t *>(src);
  if (overlaps_above(dst, src, n))
    copy_backward(d, s, n);
  else
    copy_forward(d, s, n);
  return dst;
}

int memcmp(const void *a, const void *b, size_t n) {
  auto *p = static_cast<const uint8_t *>(a);
  auto *q = static_cast<const uint8_t *>(b);
  for (size_t i = 0; i < n; ++i)
    if (p[i] != q[i]) return 1;
  return 0;
}

}  // namespace zorva
