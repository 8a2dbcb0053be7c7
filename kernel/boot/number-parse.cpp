#include "kernel/boot/number-parse.h"

namespace zorva {

namespace {

constexpr unsigned kNotDigit = 255;

// Value of a hexadecimal digit; kNotDigit for any other byte, so no base reads past one.
inline unsigned digit_value(char c) {
  if (c >= '0' && c <= '9') return unsigned(c - '0');
  if (c >= 'a' && c <= 'f') return unsigned(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return unsigned(c - 'A' + 10);
  return kNotDigit;
}

inline bool is_x(char c) { return (c | 0x20) == 'x'; }

// Chooses the base for base 0 and skips a hexadecimal prefix.
const char *select_base(const char *s, unsigned *base) {
  if (*base == 0) {
    if (s[0] == '0' && is_x(s[1]) && digit_value(s[2]) < 16) {
      *base = 16;
      return s + 2;
    }
    *base = s[0] == '0' ? 8 : 10;
    return s;
  }
  if (*base == 16 && s[0] == '0' && is_x(s[1])) return s + 2;
  return s;
}

}  // namespace

uint64_t simple_strtoull(const char *text, const char **endp, unsigned base) {
  const char *s = select_base(text, &base);
  uint64_t value = 0;
  for (unsigned d; (d = digit_value(*s)) < base; ++s) value = value * base + d;
  if (endp) *endp = s;
  return value;
}

uint64_t simple_strtoull(char *text, char **endp, unsigned base) {
  const char *end;
  uint64_t v = simple_strtoull(static_cast<const char *>(text), &end, base);
  if (endp) *endp = const_cast<char *>(end);
  return v;
}

int kstrtoull(const char *text, unsigned base, uint64_t *result) {
  const char *s = text;
  if (*s == '+') ++s;
  s = select_base(s, &base);
  uint64_t value = 0;
  bool overflow = false;
  const char *digits = s;
  for (unsigned d; (d = digit_value(*s)) < base; ++s) {
    // Below 2^60 a base of at most 16 cannot overflow; other bases are checked always.
    if ((base > 16 || value > 0x0fffffffffffffffull) && value > (~0ull - d) / base) overflow = true;
    value = value * base + d;
  }
  if (overflow) return kErrRange;
  if (s == digits) return kErrInvalid;
  if (*s == '\n') ++s;
  if (*s) return kErrInvalid;
  *result = value;
  return 0;
}

uint64_t memparse(const char *text, const char **endp) {
  const char *p;
  uint64_t value = simple_strtoull(text, &p, 0);
  unsigned shift = 0;
  switch (*p) {
    case 'E': case 'e': shift = 60; break;
    case 'P': case 'p': shift = 50; break;
    case 'T': case 't': shift = 40; break;
    case 'G': case 'g': shift = 30; break;
    case 'M': case 'm': shift = 20; break;
    case 'K': case 'k': shift = 10; break;
    default: break;
  }
  // A suffix counts only behind a number; alone it stays unread (and the value is 0).
  if (shift && p != text) {
    ++p;
    uint64_t scaled = value << shift;
    value = (scaled >> shift) == value ? scaled : ~0ull;
  }
  if (endp) *endp = p;
  return value;
}

uint64_t memparse(char *text, char **endp) {
  const char *end;
  uint64_t v = memparse(static_cast<const char *>(text), &end);
  if (endp) *endp = const_cast<char *>(end);
  return v;
}

}  // namespace zorva
