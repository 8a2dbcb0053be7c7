#include "kernel/setup/setup-printf.h"

#include <cstdint>

#include "kernel/setup/setup-console.h"
#include "kernel/setup/setup-string.h"

namespace zorva::setup {

namespace {

constexpr unsigned kLeft = 1, kPlus = 2, kSpace = 4, kSpecial = 8, kZero = 16, kSigned = 32, kSmall = 64;

struct Sink {
  char *buf;
  size_t size;
  size_t pos;
  void put(char c) {
    if (pos + 1 < size) buf[pos++] = c;
  }
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int read_int(const char *&s) {
  int v = 0;
  while (is_digit(*s)) v = v * 10 + (*s++ - '0');
  return v;
}

void put_number(Sink &out, uint32_t num, unsigned base, int width, int precision, unsigned flags) {
  static const char digits[] = "0123456789ABCDEF";
  const char lower = (flags & kSmall) ? 0x20 : 0;
  if (flags & kLeft) flags &= ~kZero;
  char sign = 0;
  if (flags & kSigned) {
    if (static_cast<int32_t>(num) < 0) {
      sign = '-';
      num = 0u - num;
    } else if (flags & kPlus) {
      sign = '+';
    } else if (flags & kSpace) {
      sign = ' ';
    }
  }
  const char *prefix = "";
  if (flags & kSpecial) {
    if (base == 16) prefix = lower ? "0x" : "0X";
    else if (base == 8) prefix = "0";
  }
  char tmp[12];
  int n = 0;
  do {
    tmp[n++] = digits[num % base] | lower;
    num /= base;
  } while (num);
  if (precision < n) precision = n;
  width -= precision + (sign ? 1 : 0) + static_cast<int>(strnlen(prefix, 2));
  if (!(flags & (kZero | kLeft)))
    while (width-- > 0) out.put(' ');
  if (sign) out.put(sign);
  for (const char *p = prefix; *p; ++p) out.put(*p);
  if (!(flags & kLeft))
    while (width-- > 0) out.put((flags & kZero) ? '0' : ' ');
  while (n < precision--) out.put('0');
  while (n-- > 0) out.put(tmp[n]);
  while (width-- > 0) out.put(' ');
}

}  // namespace

int setup_vsprintf(char *buf, size_t size, const char *fmt, va_list args) {
  Sink out{buf, size, 0};
  for (; *fmt; ++fmt) {
    if (*fmt != '%') {
      out.put(*fmt);
      continue;
    }
    unsigned flags = 0;
    for (bool more = true; more;) {
      switch (*++fmt) {
        case '-': flags |= kLeft; break;
        case '+': flags |= kPlus; break;
        case ' ': flags |= kSpace; break;
        case '#': flags |= kSpecial; break;
        case '0': flags |= kZero; break;
        default: more = false;
      }
    }
    int width = -1;
    if (is_digit(*fmt)) {
      width = read_int(fmt);
    } else if (*fmt == '*') {
      ++fmt;
      width = va_arg(args, int);
      if (width < 0) {
        width = -width;
        flags |= kLeft;
      }
    }
    int precision = -1;
    if (*fmt == '.') {
      ++fmt;
      if (is_digit(*fmt)) {
        precision = read_int(fmt);
      } else if (*fmt == '*') {
        ++fmt;
        precision = va_arg(args, int);
      } else {
        precision = 0;
      }
      if (precision < 0) precision = 0;
    }
    char qualifier = 0;
    if (*fmt == 'h' || *fmt == 'l' || *fmt == 'L') qualifier = *fmt++;

    unsigned base = 10;
    switch (*fmt) {
      case 'c': {
        if (!(flags & kLeft))
          while (--width > 0) out.put(' ');
        out.put(static_cast<char>(va_arg(args, int)));
        while (--width > 0) out.put(' ');
        continue;
      }
      case 's': {
        const char *s = va_arg(args, const char *);
        int len = static_cast<int>(strnlen(s, precision < 0 ? ~size_t{0} >> 1 : size_t(precision)));
        if (!(flags & kLeft))
          while (len < width--) out.put(' ');
        for (int i = 0; i < len; ++i) out.put(s[i]);
        while (len < width--) out.put(' ');
        continue;
      }
      case 'p':
        if (width == -1) {
          width = 8;
          flags |= kZero;
        }
        put_number(out, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(va_arg(args, void *))), 16, width,
                   precision, flags);
        continue;
      case 'n':
        *va_arg(args, int *) = static_cast<int>(out.pos);
        continue;
      case '%':
        out.put('%');
        continue;
      case 'o': base = 8; break;
      case 'x': flags |= kSmall; [[fallthrough]];
      case 'X': base = 16; break;
      case 'd':
      case 'i': flags |= kSigned; break;
      case 'u': break;
      default:
        // Not a conversion: the percent sign and the character as they are.
        out.put('%');
        if (*fmt) out.put(*fmt);
        else --fmt;
        continue;
    }
    uint32_t num = va_arg(args, uint32_t);
    if (qualifier == 'h') num = (flags & kSigned) ? uint32_t(int32_t(int16_t(num))) : uint16_t(num);
    put_number(out, num, base, width, precision, flags);
  }
  if (size) buf[out.pos] = '\0';
  return static_cast<int>(out.pos);
}

int setup_sprintf(char *buf, size_t size, const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  int n = setup_vsprintf(buf, size, fmt, args);
  va_end(args);
  return n;
}

int setup_printf(const char *fmt, ...) {
  char buf[1024];
  va_list args;
  va_start(args, fmt);
  int n = setup_vsprintf(buf, sizeof(buf), fmt, args);
  va_end(args);
  setup_puts(buf);
  return n;
}

}  // namespace zorva::setup
