// The printf engine: 8-bit formats rendered to UTF-16, into a 128-unit inline buffer that
// moves to pool memory (doubling relative to the need) once the text outgrows it.
#include "boot/printf.h"

#include <limits>

#include "boot/util.h"

namespace corvane {
namespace {

constexpr size_t INLINE_UNITS = 128;
constexpr uint64_t PRECISION_UNSET = std::numeric_limits<uint64_t>::max();

struct PrintfContext {
  char16_t inline_buf[INLINE_UNITS];
  char16_t *heap_buf;
  char16_t *out;
  size_t n_buf;
  size_t n;
  EFI_STATUS status;
  const char *cursor;
  va_list args;
};

struct PrintfSpec {
  uint64_t width = 0;
  uint64_t precision = PRECISION_UNSET;
  bool zero_fill = false, left_align = false, alt_form = false;
  bool is_long = false, is_long_long = false;
  unsigned short_bits = 0;  // 16 after "h", 8 after "hh", 0 otherwise
  bool in_precision = false;
  const char *str = nullptr;
  const char16_t *wstr = nullptr;
  bool is_signed = false, lowercase = false;
  unsigned base = 0;
  char sign_char = 0;
};

const char *const warning_texts[] = {
    "Success",           "Unknown glyph", "Delete failure", "Write failure",
    "Buffer too small",  "Stale data",    "File system",    "Reset required",
};
const char *const error_texts[] = {
    "Error",          "Load error",         "Invalid parameter",  "Unsupported",   "Bad buffer size",
    "Buffer too small", "Not ready",        "Device error",       "Write protected", "Out of resources",
    "Volume corrupt", "Volume full",        "No media",           "Media changed", "Not found",
    "Access denied",  "No response",        "No mapping",         "Time out",      "Not started",
    "Already started", "Aborted",           "ICMP error",         "TFTP error",    "Protocol error",
    "Incompatible version", "Security violation", "CRC error",    "End of media",  "Reserved (29)",
    "Reserved (30)",  "End of file",        "Invalid language",   "Compromised data", "IP address conflict",
    "HTTP error",
};
static_assert(sizeof(error_texts) / sizeof(error_texts[0]) == 36);

void grow_buf(PrintfContext *ctx, size_t need) {
  assert_se(INC_SAFE(&need, ctx->n));
  if (need < ctx->n_buf) return;

  // Double relative to the need; when doubling overflows, xmalloc_multiply's check halts.
  size_t new_units = need;
  (void)MUL_ASSIGN_SAFE(&new_units, 2);
  auto *buf = static_cast<char16_t *>(xmalloc_multiply(new_units, sizeof(char16_t)));
  memcpy(buf, ctx->out, ctx->n * sizeof(char16_t));
  free(ctx->heap_buf);
  ctx->out = ctx->heap_buf = buf;
  ctx->n_buf = new_units;
}

void put_blanks(PrintfContext *ctx, uint64_t count) {
  for (uint64_t i = 0; i < count; i++) ctx->out[ctx->n++] = u' ';
}

// Text of exactly sp->precision units, padded to sp->width.
void push_str(PrintfContext *ctx, const PrintfSpec *sp) {
  assert_se(sp->str || sp->wstr);
  grow_buf(ctx, sp->width > sp->precision ? sp->width : sp->precision);
  uint64_t fill = sp->width > sp->precision ? sp->width - sp->precision : 0;

  if (!sp->left_align) put_blanks(ctx, fill);
  if (sp->wstr) {
    for (uint64_t i = 0; i < sp->precision; i++) ctx->out[ctx->n++] = sp->wstr[i];
  } else {
    // 8-bit text is taken as Latin-1: each byte becomes the unit of the same value.
    for (uint64_t i = 0; i < sp->precision; i++) ctx->out[ctx->n++] = static_cast<unsigned char>(sp->str[i]);
  }
  if (sp->left_align) put_blanks(ctx, fill);
  assert_se(ctx->n < ctx->n_buf);
}

void push_text(PrintfContext *ctx, PrintfSpec *sp, const char *text, uint64_t length) {
  sp->str = text;
  sp->wstr = nullptr;
  sp->precision = length;
  push_str(ctx, sp);
}

void push_num(PrintfContext *ctx, PrintfSpec *sp, uint64_t value) {
  assert_se(IN_SET(sp->base, 10, 16));
  const char *digits = sp->lowercase ? "0123456789abcdef" : "0123456789ABCDEF";

  if (value == 0 && sp->precision == 0) return;

  uint64_t magnitude = value;
  if (sp->is_signed && static_cast<int64_t>(value) < 0) {
    sp->sign_char = '-';
    magnitude = 0 - value;  // also right for the smallest 64-bit value
  }

  char16_t tmp[32];
  size_t n_digits = 0;
  do {
    tmp[n_digits++] = digits[magnitude % sp->base];
    magnitude /= sp->base;
  } while (magnitude != 0);

  uint64_t prefix = (sp->sign_char ? 1 : 0) + (sp->alt_form ? 2 : 0);
  uint64_t length = prefix + (n_digits > sp->precision ? n_digits : sp->precision);
  grow_buf(ctx, length > sp->width ? length : sp->width);

  uint64_t fill = 0;
  if (sp->zero_fill) {
    if (sp->width > length) length = sp->width;
  } else if (length < sp->width) {
    fill = sp->width - length;
  }

  if (!sp->left_align) put_blanks(ctx, fill);
  if (sp->sign_char) ctx->out[ctx->n++] = static_cast<char16_t>(sp->sign_char);
  if (sp->alt_form) {
    ctx->out[ctx->n++] = u'0';
    ctx->out[ctx->n++] = sp->lowercase ? u'x' : u'X';
  }
  for (uint64_t i = prefix + n_digits; i < length; i++) ctx->out[ctx->n++] = u'0';
  while (n_digits > 0) ctx->out[ctx->n++] = tmp[--n_digits];
  if (sp->left_align) put_blanks(ctx, fill);
  assert_se(ctx->n < ctx->n_buf);
}

void push_status(PrintfContext *ctx, PrintfSpec *sp) {
  const char *text = efi_status_text(ctx->status);
  if (text) {
    uint64_t len = 0;
    while (text[len]) len++;
    push_text(ctx, sp, text, len);
    return;
  }
  sp->alt_form = true;
  sp->lowercase = true;
  sp->base = 16;
  sp->precision = 1;
  push_num(ctx, sp, ctx->status);
}

// Reads a decimal number at the cursor; above 2^31-1 is a fault.
uint64_t read_number(PrintfContext *ctx) {
  uint64_t v = 0;
  while (*ctx->cursor >= '0' && *ctx->cursor <= '9') {
    v = v * 10 + static_cast<uint64_t>(*ctx->cursor - '0');
    if (v > 2147483647) assert_not_reached();
    ctx->cursor++;
  }
  ctx->cursor--;  // the caller's loop steps over the last digit
  return v;
}

template <class C>
uint64_t bounded_length(const C *s, uint64_t max) {
  uint64_t n = 0;
  while (n < max && s[n]) n++;
  return n;
}

// One conversion; the cursor is on the "%". Leaves the cursor on the conversion character.
void handle_format_specifier(PrintfContext *ctx) {
  PrintfSpec sp;
  for (;;) {
    char c = *++ctx->cursor;
    switch (c) {
      case '-':
        sp.left_align = true;
        continue;
      case '+':
      case ' ':
        sp.sign_char = c;
        continue;
      case '#':
        sp.alt_form = true;
        continue;
      case '.':
        sp.in_precision = true;
        sp.precision = PRECISION_UNSET;
        continue;
      case '0':
        if (!sp.in_precision) {
          sp.zero_fill = true;
          continue;
        }
        [[fallthrough]];
      case '1' ... '9': {
        uint64_t v = read_number(ctx);
        if (sp.in_precision)
          sp.precision = v;
        else
          sp.width = v;
        continue;
      }
      case '*': {
        int v = va_arg(ctx->args, int);
        if (sp.in_precision) {
          sp.precision = v < 0 ? PRECISION_UNSET : static_cast<uint64_t>(v);
        } else {
          if (v < 0) sp.left_align = true;
          sp.width = v < 0 ? 0 - static_cast<uint64_t>(static_cast<int64_t>(v)) : static_cast<uint64_t>(v);
        }
        continue;
      }
      case 'h':
        sp.short_bits = sp.short_bits == 16 ? 8 : 16;
        sp.is_long = sp.is_long_long = false;
        continue;
      case 'l':
        if (sp.is_long) sp.is_long_long = true;
        sp.is_long = true;
        sp.short_bits = 0;
        continue;
      case 'z':
      case 'j':
      case 't':
        sp.is_long = true;
        sp.is_long_long = false;
        sp.short_bits = 0;
        continue;

      case 'c': {
        char16_t unit = static_cast<char16_t>(va_arg(ctx->args, int));
        sp.wstr = &unit;
        sp.str = nullptr;
        sp.precision = 1;
        push_str(ctx, &sp);
        return;
      }
      case 's': {
        if (sp.is_long) {
          const char16_t *s = va_arg(ctx->args, const char16_t *);
          if (s) {
            sp.wstr = s;
            sp.precision = bounded_length(s, sp.precision);
            push_str(ctx, &sp);
            return;
          }
        } else {
          const char *s = va_arg(ctx->args, const char *);
          if (s) {
            sp.str = s;
            sp.precision = bounded_length(s, sp.precision);
            push_str(ctx, &sp);
            return;
          }
        }
        push_text(ctx, &sp, "(null)", sp.precision < 6 ? sp.precision : 6);
        return;
      }
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X': {
        sp.is_signed = c == 'd' || c == 'i';
        sp.base = (c == 'x' || c == 'X') ? 16 : 10;
        sp.lowercase = c == 'x';
        if (sp.precision == PRECISION_UNSET) sp.precision = 1;
        uint64_t v;
        if (sp.is_long || sp.is_long_long)
          v = va_arg(ctx->args, uint64_t);
        else if (sp.is_signed)
          v = static_cast<uint64_t>(static_cast<int64_t>(va_arg(ctx->args, int)));
        else
          v = va_arg(ctx->args, unsigned);
        if (!sp.is_signed && sp.short_bits == 16) v &= 0xffff;
        if (!sp.is_signed && sp.short_bits == 8) v &= 0xff;
        push_num(ctx, &sp, v);
        return;
      }
      case 'p': {
        const void *p = va_arg(ctx->args, const void *);
        if (!p) {
          push_text(ctx, &sp, "(null)", 6);
          return;
        }
        sp.alt_form = true;
        sp.lowercase = true;
        sp.base = 16;
        sp.precision = 0;
        push_num(ctx, &sp, reinterpret_cast<uintptr_t>(p));
        return;
      }
      case 'm':
        push_status(ctx, &sp);
        return;
      case '%':
        push_text(ctx, &sp, "%", 1);
        return;
      default:
        assert_not_reached();
    }
  }
}

void finish_text_run(PrintfContext *ctx) {
  const char *start = ctx->cursor;
  while (*ctx->cursor && *ctx->cursor != '\n' && *ctx->cursor != '%') ctx->cursor++;
  PrintfSpec sp;
  push_text(ctx, &sp, start, static_cast<uint64_t>(ctx->cursor - start));
}

}  // namespace

const char *efi_status_text(EFI_STATUS status) {
  if (status < sizeof(warning_texts) / sizeof(warning_texts[0])) return warning_texts[status];
  if (EFI_ERROR(status) && (status & ~EFI_ERROR_BIT) < sizeof(error_texts) / sizeof(error_texts[0]))
    return error_texts[status & ~EFI_ERROR_BIT];
  return nullptr;
}

char16_t *printf_internal(EFI_STATUS status, const char *format, va_list ap, bool return_string) {
  assert_se(format);

  PrintfContext ctx;
  ctx.heap_buf = nullptr;
  ctx.out = ctx.inline_buf;
  ctx.n_buf = INLINE_UNITS;
  ctx.n = 0;
  ctx.status = status;
  ctx.cursor = format;
  va_copy(ctx.args, ap);

  while (*ctx.cursor) {
    switch (*ctx.cursor) {
      case '\n':
        grow_buf(&ctx, 2);
        ctx.out[ctx.n++] = u'\r';
        ctx.out[ctx.n++] = u'\n';
        ctx.cursor++;
        break;
      case '%':
        handle_format_specifier(&ctx);
        ctx.cursor++;
        break;
      default:
        finish_text_run(&ctx);
        break;
    }
  }
  va_end(ctx.args);

  assert_se(ctx.n < ctx.n_buf);
  ctx.out[ctx.n++] = u'\0';

  if (return_string) {
    if (ctx.heap_buf) return ctx.heap_buf;
    auto *copy = static_cast<char16_t *>(xmalloc_multiply(ctx.n, sizeof(char16_t)));
    return static_cast<char16_t *>(memcpy(copy, ctx.inline_buf, ctx.n * sizeof(char16_t)));
  }

  output_string_safe(ST ? ST->ConOut : nullptr, ctx.out);
  free(ctx.heap_buf);
  return nullptr;
}

char16_t *xasprintf(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  char16_t *s = printf_internal(EFI_SUCCESS, format, ap, true);
  va_end(ap);
  return s;
}

void printf_console(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  (void)printf_internal(EFI_SUCCESS, format, ap, false);
  va_end(ap);
}

EFI_STATUS console_set_attribute_forced(UINTN attribute) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *con = ST ? ST->ConOut : nullptr;
  if (!con) return EFI_UNSUPPORTED;
  (void)con->SetAttribute(con, attribute ^ EFI_BRIGHT);
  return con->SetAttribute(con, attribute);
}

void output_string_safe(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *console, const char16_t *text) {
  assert_se(text);
  if (!console) return;

  UINTN attribute = static_cast<UINTN>(console->Mode->Attribute);
  const char16_t *line = text;
  for (const char16_t *p = text; *p; p++) {
    if (*p != u'\n' || p[1] == u'\0') continue;
    size_t units = static_cast<size_t>(p - line) + 1;
    auto *copy = static_cast<char16_t *>(xmalloc_multiply(units + 1, sizeof(char16_t)));
    memcpy(copy, line, units * sizeof(char16_t));
    copy[units] = u'\0';
    (void)console->OutputString(console, copy);
    (void)console_set_attribute_forced(attribute);
    free(copy);
    line = p + 1;
  }
  if (*line) {
    (void)console->OutputString(console, line);
    size_t len = 0;
    while (line[len]) len++;
    if (line[len - 1] == u'\n') (void)console_set_attribute_forced(attribute);
  }
}

}  // namespace corvane
