#include "kernel/boot/format.h"

#include "kernel/boot/string-ops.h"

namespace zorva {

namespace {

// <limits> needs long double, which the general-registers-only build lacks.
constexpr int kIntMax = __INT_MAX__;

enum : unsigned {
  kZeroPad = 1u << 0,
  kSigned = 1u << 1,
  kPlus = 1u << 2,
  kSpace = 1u << 3,
  kLeft = 1u << 4,
  kSmall = 1u << 5,
  kAlternate = 1u << 6,
  kWide = 1u << 7,
};

enum class Qualifier { none, h, hh, l, ll };

// The output cursor: bytes land only below size, the count goes on regardless.
struct Sink {
  char *buffer;
  size_t size;
  uint64_t count;

  void put(char c) {
    if (count < size) buffer[count] = c;
    ++count;
  }

  // n copies of c; what falls beyond the buffer is only counted.
  void put_repeat(char c, uint64_t n) {
    for (uint64_t i = count; i < size && i < count + n; ++i) buffer[i] = c;
    count += n;
  }

  // A multi-byte sequence is stored whole only when it ends before the last byte;
  // otherwise a NUL takes its first position, so no partial sequence is left.
  void put_sequence(const uint8_t *bytes, unsigned n) {
    if (count + n < size) {
      for (unsigned i = 0; i < n; ++i) buffer[count + i] = static_cast<char>(bytes[i]);
    } else if (count < size) {
      buffer[count] = '\0';
    }
    count += n;
  }
};

inline bool is_high_surrogate(uint16_t c) { return (c & 0xfc00) == 0xd800; }
inline bool is_low_surrogate(uint16_t c) { return (c & 0xfc00) == 0xdc00; }

// UTF-8 bytes of the UTF-16 text up to its NUL, without passing maxlen and without
// splitting a character.
uint64_t utf16_utf8_length(const char16_t *s, int64_t maxlen) {
  int64_t len = 0;
  while (len < maxlen && *s) {
    uint16_t c0 = *s++;
    int64_t clen = 1 + (c0 >= 0x80) + (c0 >= 0x800);
    if (len + clen > maxlen) break;
    if (is_high_surrogate(c0)) {
      // At exactly maxlen even a pair would not fit: stop without looking further.
      if (len + clen == maxlen) break;
      if (is_low_surrogate(*s)) {
        ++s;
        ++clen;
      }
    }
    len += clen;
  }
  return static_cast<uint64_t>(len);
}

// Emits the first len UTF-8 bytes of the UTF-16 text, as measured above.
void put_utf16(Sink &out, const char16_t *s, uint64_t len) {
  while (len) {
    uint32_t cp = *s++;
    if (is_high_surrogate(static_cast<uint16_t>(cp)) && is_low_surrogate(*s)) {
      cp = 0x10000 + ((cp - 0xd800) << 10) + (uint32_t(*s++) - 0xdc00);
    } else if ((cp & 0xf800) == 0xd800) {
      cp = 0xfffd;
    }
    if (cp < 0x80) {
      out.put(static_cast<char>(cp));
      --len;
      continue;
    }
    uint8_t seq[4];
    unsigned n;
    if (cp < 0x800) {
      seq[0] = static_cast<uint8_t>(0xc0 | (cp >> 6));
      n = 2;
    } else if (cp < 0x10000) {
      seq[0] = static_cast<uint8_t>(0xe0 | (cp >> 12));
      n = 3;
    } else {
      seq[0] = static_cast<uint8_t>(0xf0 | (cp >> 18));
      n = 4;
    }
    for (unsigned i = 1; i < n; ++i) seq[i] = static_cast<uint8_t>(0x80 | ((cp >> (6 * (n - 1 - i))) & 0x3f));
    out.put_sequence(seq, n);
    len -= n < len ? n : len;
  }
}

// Digits of v, written backwards ending at end; returns how many (none for 0).
constexpr size_t kDigitBuffer = 22;  // octal digits of 2^64 - 1

unsigned put_decimal(char *end, uint64_t v) {
  if (!v) return 0;
  // Rebase the four 16-bit parts to base 10000 without a 64-bit division: 2^16, 2^32 and
  // 2^48 are 6'5536, 42'9496'7296 and 281'4749'7671'0656.
  uint32_t d0 = v & 0xffff, d1 = (v >> 16) & 0xffff, d2 = (v >> 32) & 0xffff, d3 = v >> 48;
  char *p = end;
  uint32_t q = 656 * d3 + 7296 * d2 + 5536 * d1 + d0;
  q = format_split_dec4(p, q);
  p -= 4;
  q += 7671 * d3 + 9496 * d2 + 6 * d1;
  q = format_split_dec4(p, q);
  p -= 4;
  q += 4749 * d3 + 42 * d2;
  q = format_split_dec4(p, q);
  p -= 4;
  q += 281 * d3;
  q = format_split_dec4(p, q);
  p -= 4;
  format_put_dec4(p, q);
  p -= 4;
  unsigned n = 20;
  while (*p == '0') ++p, --n;
  return n;
}

unsigned put_power_of_two(char *end, uint64_t v, unsigned shift, unsigned flags) {
  const char *digits = "0123456789ABCDEF";
  const char lower = (flags & kSmall) ? 0x20 : 0;
  unsigned n = 0;
  for (; v; v >>= shift, ++n) *--end = static_cast<char>(digits[v & ((1u << shift) - 1)] | lower);
  return n;
}

// A "*" width or precision may come from anywhere: its magnitude is clamped to the
// buffer size (INT_MIN included), so one field cannot outgrow the buffer.
int64_t star_limit(size_t size) { return size < size_t(kIntMax) ? int64_t(size) : kIntMax; }

int clamp_star_width(int v, size_t size) {
  int64_t w = v, limit = star_limit(size);
  if (w > limit) return static_cast<int>(limit);
  if (w < -limit) return static_cast<int>(-limit);
  return v;
}

// A negative precision stays negative: it means "absent".
int clamp_star_precision(int v, size_t size) {
  if (v < 0) return -1;
  int64_t limit = star_limit(size);
  return v > limit ? static_cast<int>(limit) : v;
}

uint64_t read_unsigned(va_list *args, Qualifier q) {
  switch (q) {
    case Qualifier::l:
    case Qualifier::ll: return va_arg(*args, unsigned long);
    case Qualifier::h: return static_cast<uint16_t>(va_arg(*args, unsigned));
    case Qualifier::hh: return static_cast<uint8_t>(va_arg(*args, unsigned));
    case Qualifier::none: break;
  }
  return va_arg(*args, unsigned);
}

int64_t read_signed(va_list *args, Qualifier q) {
  switch (q) {
    case Qualifier::l:
    case Qualifier::ll: return va_arg(*args, long);
    case Qualifier::h: return static_cast<int16_t>(va_arg(*args, int));
    case Qualifier::hh: return static_cast<int8_t>(va_arg(*args, int));
    case Qualifier::none: break;
  }
  return va_arg(*args, int);
}

// The layout of one directive's output.
struct Field {
  unsigned flags = 0;
  int64_t width = 0;
  char sign = 0;
  char prefix[2] = {};      // "0x" or "0X" when prefix_len is 2
  unsigned prefix_len = 0;
  uint64_t zeros = 0;       // leading zeros before the characters
  const char *chars = nullptr;
  const char16_t *wide = nullptr;
  uint64_t len = 0;         // bytes the characters take
};

void emit(Sink &out, const Field &f) {
  uint64_t used = (f.sign ? 1 : 0) + f.prefix_len + f.zeros + f.len;
  uint64_t pad = f.width > 0 && uint64_t(f.width) > used ? uint64_t(f.width) - used : 0;
  if (!(f.flags & kLeft)) out.put_repeat(' ', pad);
  if (f.sign) out.put(f.sign);
  for (unsigned i = 0; i < f.prefix_len; ++i) out.put(f.prefix[i]);
  out.put_repeat('0', f.zeros);
  if (f.wide)
    put_utf16(out, f.wide, f.len);
  else
    for (uint64_t i = 0; i < f.len; ++i) out.put(f.chars[i]);
  if (f.flags & kLeft) out.put_repeat(' ', pad);
}

}  // namespace

void format_put_dec4(char *end, uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    *--end = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

uint32_t format_split_dec4(char *end, uint32_t value) {
  format_put_dec4(end, value % 10000);
  return value / 10000;
}

int format_get_int(const char **cursor, va_list *args) {
  const char *s = *cursor;
  if (*s == '*') {
    *cursor = s + 1;
    return va_arg(*args, int);
  }
  int64_t v = 0;
  for (; *s >= '0' && *s <= '9'; ++s)
    if ((v = v * 10 + (*s - '0')) > kIntMax) v = kIntMax;
  *cursor = s;
  return static_cast<int>(v);
}

int stub_vsnprintf(char *buffer, size_t size, const char *format, va_list ap) {
  va_list args;
  va_copy(args, ap);
  Sink out{buffer, size, 0};
  const char *fmt = format;

  for (; *fmt; ++fmt) {
    if (*fmt != '%' || *++fmt == '%') {
      out.put(*fmt);
      continue;
    }

    Field f;
    for (;; ++fmt) {
      if (*fmt == '-') f.flags |= kLeft;
      else if (*fmt == '+') f.flags |= kPlus;
      else if (*fmt == ' ') f.flags |= kSpace;
      else if (*fmt == '#') f.flags |= kAlternate;
      else if (*fmt == '0') f.flags |= kZeroPad;
      else break;
    }

    bool star = *fmt == '*';
    int width = format_get_int(&fmt, &args);
    if (star) width = clamp_star_width(width, size);
    if (width < 0) {
      f.flags |= kLeft;
      width = -width;
    }
    if (f.flags & kLeft) f.flags &= ~kZeroPad;
    f.width = width;

    int precision = -1;
    if (*fmt == '.') {
      ++fmt;
      star = *fmt == '*';
      precision = format_get_int(&fmt, &args);
      if (star) precision = clamp_star_precision(precision, size);
      if (precision >= 0)
        f.flags &= ~kZeroPad;
      else
        precision = -1;
    }

    Qualifier q = Qualifier::none;
    if (*fmt == 'h' || *fmt == 'l') {
      bool doubled = fmt[1] == fmt[0];
      q = *fmt == 'h' ? (doubled ? Qualifier::hh : Qualifier::h) : (doubled ? Qualifier::ll : Qualifier::l);
      fmt += doubled ? 2 : 1;
    }

    unsigned base = 10;
    uint64_t value = 0;
    switch (*fmt) {
      case 'c': {
        f.flags &= kLeft;
        if (q == Qualifier::l) {
          char16_t unit[2] = {static_cast<char16_t>(va_arg(args, int)), 0};
          f.wide = unit;
          f.len = utf16_utf8_length(unit, kIntMax);
          emit(out, f);
        } else {
          char c = static_cast<char>(va_arg(args, int));
          f.chars = &c;
          f.len = 1;
          emit(out, f);
        }
        continue;
      }
      case 's': {
        f.flags &= kLeft;
        if (precision < 0) precision = kIntMax;
        const void *p = va_arg(args, const void *);
        if (!p) {
          f.chars = "(null)";
          f.len = precision >= 6 ? 6 : 0;
        } else if (q == Qualifier::l) {
          f.wide = static_cast<const char16_t *>(p);
          f.len = utf16_utf8_length(f.wide, precision);
        } else {
          f.chars = static_cast<const char *>(p);
          f.len = strnlen(f.chars, size_t(precision));
        }
        emit(out, f);
        continue;
      }
      case 'd':
      case 'i': {
        f.flags |= kSigned;
        int64_t v = read_signed(&args, q);
        if (v < 0) {
          f.sign = '-';
          value = 0 - static_cast<uint64_t>(v);
        } else {
          value = static_cast<uint64_t>(v);
          if (f.flags & kPlus) f.sign = '+';
          else if (f.flags & kSpace) f.sign = ' ';
        }
        f.flags &= ~kAlternate;
        break;
      }
      case 'u':
        value = read_unsigned(&args, q);
        f.flags &= ~kAlternate;
        break;
      case 'o':
        base = 8;
        value = read_unsigned(&args, q);
        break;
      case 'x':
        f.flags |= kSmall;
        [[fallthrough]];
      case 'X':
        base = 16;
        value = read_unsigned(&args, q);
        break;
      case 'p':
        base = 16;
        f.flags |= kSmall;
        if (precision < 0) precision = 16;
        value = reinterpret_cast<uintptr_t>(va_arg(args, const void *));
        break;
      default:
        // An unknown conversion (or the format's end) stops the output here.
        goto done;
    }

    {
      char digits[kDigitBuffer];
      char *end = digits + kDigitBuffer;
      unsigned n = base == 10 ? put_decimal(end, value)
                              : put_power_of_two(end, value, base == 8 ? 3 : 4, f.flags);
      uint64_t emitted = precision < 0 ? 1 : uint64_t(precision);
      if (emitted < n) emitted = n;
      if ((f.flags & kAlternate) && base == 8 && emitted == n) ++emitted;
      if ((f.flags & kAlternate) && base == 16 && emitted > 0) {
        f.prefix[0] = '0';
        f.prefix[1] = (f.flags & kSmall) ? 'x' : 'X';
        f.prefix_len = 2;
      }
      if (f.flags & kZeroPad) {
        int64_t rest = f.width - (f.sign ? 1 : 0) - f.prefix_len;
        if (rest > 0 && emitted < uint64_t(rest)) emitted = uint64_t(rest);
      }
      f.zeros = emitted - n;
      f.chars = end - n;
      f.len = n;
      emit(out, f);
    }
  }

done:
  va_end(args);
  if (size) buffer[out.count < size ? out.count : size - 1] = '\0';
  return out.count > uint64_t(kIntMax) ? kIntMax : static_cast<int>(out.count);
}

int stub_snprintf(char *buffer, size_t size, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int n = stub_vsnprintf(buffer, size, format, args);
  va_end(args);
  return n;
}

}  // namespace zorva
