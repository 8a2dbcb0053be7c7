// The C memory functions the compiler may call on its own (struct copies, large
// initialisers). Written with string instructions and plain loops so none of them can be
// turned back into a call to itself.
#include <cstddef>
#include <cstdint>

extern "C" {

void *memcpy(void *dest, const void *src, size_t n) {
  void *d = dest;
  asm volatile("rep movsb" : "+D"(d), "+S"(src), "+c"(n) : : "memory");
  return dest;
}

void *memset(void *p, int value, size_t n) {
  void *d = p;
  asm volatile("rep stosb" : "+D"(d), "+c"(n) : "a"(value) : "memory");
  return p;
}

void *memmove(void *dest, const void *src, size_t n) {
  auto *d = static_cast<unsigned char *>(dest);
  auto *s = static_cast<const unsigned char *>(src);
  if (d == s || n == 0) return dest;
  if (d < s || d >= s + n) return memcpy(dest, src, n);
  // Overlapping with dest above src: copy backwards.
  unsigned char *d_last = d + n - 1;
  const unsigned char *s_last = s + n - 1;
  asm volatile("std\n\trep movsb\n\tcld" : "+D"(d_last), "+S"(s_last), "+c"(n) : : "memory");
  return dest;
}

int memcmp(const void *a, const void *b, size_t n) {
  auto *x = static_cast<const unsigned char *>(a);
  auto *y = static_cast<const unsigned char *>(b);
  for (size_t i = 0; i < n; i++)
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  return 0;
}

}  // extern "C"
