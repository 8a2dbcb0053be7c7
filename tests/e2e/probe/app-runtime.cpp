// The C symbols the compiler may call in the small test applications (probe, TPM report):
// a fixed stack guard (they do not seed it), and plain memory loops.
#include <cstddef>
#include <cstdint>

extern "C" {
uintptr_t __stack_chk_guard = 0x6c1a2b3d4e5f7081;
[[noreturn]] void __stack_chk_fail() {
  for (;;) asm volatile("hlt");
}
void *memcpy(void *d, const void *s, size_t n) {
  auto *dd = static_cast<uint8_t *>(d);
  auto *ss = static_cast<const uint8_t *>(s);
  while (n--) *dd++ = *ss++;
  return d;
}
void *memset(void *p, int v, size_t n) {
  auto *d = static_cast<uint8_t *>(p);
  while (n--) *d++ = static_cast<uint8_t>(v);
  return p;
}
void *memmove(void *d, const void *s, size_t n) {
  auto *dd = static_cast<uint8_t *>(d);
  auto *ss = static_cast<const uint8_t *>(s);
  if (dd < ss) return memcpy(d, s, n);
  while (n--) dd[n] = ss[n];
  return d;
}
int memcmp(const void *a, const void *b, size_t n) {
  auto *x = static_cast<const uint8_t *>(a);
  auto *y = static_cast<const uint8_t *>(b);
  for (size_t i = 0; i < n; i++)
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  return 0;
}
}
