/*
 * Each function works out the room its result needs, terminator included, allocates it once and
 * fills it, so no buffer is ever grown. The two conversions check that size for overflow first.
 */
#include "boot/efi-string.h"

#include "boot/util.h"

namespace corvane {

char *xstrndup8(const char *s, size_t n) {
  if (!s)
    return nullptr;
  // The scan stops after n bytes, so s needs no NUL within them.
  size_t len = strnlen8(s, n);
  char *d = static_cast<char *>(xmalloc(len + 1));
  memcpy(d, s, len);
  d[len] = 0;
  return d;
}

char16_t *xstrndup16(const char16_t *s, size_t n) {
  if (!s)
    return nullptr;
  size_t len = strnlen16(s, n);
  char16_t *d = xnew<char16_t>(len + 1);
  memcpy(d, s, len * sizeof(char16_t));
  d[len] = 0;
  return d;
}

char16_t *xstrn8_to_16(const char *str8, size_t n) {
  if (n == SIZE_MAX)
    n = strlen8(str8);
  assert_se(str8 || n == 0);
  // At most one unit per input byte, and the terminator.
  uint64_t units = n;
  assert_se(INC_SAFE(&units, 1));
  char16_t *out = xnew<char16_t>(units);
  strn8_to_16_buf({reinterpret_cast<const uint8_t *>(str8), n}, {out, units});
  return out;
}

char16_t *bytes_to_hex16(const uint8_t *data, size_t n) {
  static const char16_t digits[] = u"0123456789abcdef";
  uint64_t units = n;
  // Three bytes need 2 * 3 + 1 = 7 units.
  assert_se(MUL_ASSIGN_SAFE(&units, 2) && INC_SAFE(&units, 1));
  char16_t *out = xnew<char16_t>(units);
  for (size_t i = 0; i < n; i++) {
    // Byte 0x3c at i = 1 puts '3' in unit 2 and 'c' in unit 3.
    out[2 * i] = digits[data[i] >> 4];
    out[2 * i + 1] = digits[data[i] & 15];
  }
  out[2 * n] = 0;
  return out;
}

} // namespace corvane
