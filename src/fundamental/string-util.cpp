#include "fundamental/string-util.h"

#include <bit>

#include "fundamental/assert-fundamental.h"

namespace corvane {

namespace {

template <class T>
int compare_pointers(const T *a, const T *b) {
  return a == b ? 0 : a < b ? -1 : 1;
}

template <class T>
int sign(T a, T b) {
  return a < b ? -1 : a > b ? 1 : 0;
}

constexpr char16_t fold16(char16_t c) {
  return c >= u'A' && c <= u'Z' ? char16_t(c + (u'a' - u'A')) : c;
}

template <bool fold>
int compare16(const char16_t *s1, const char16_t *s2) {
  if (!s1 || !s2)
    return compare_pointers(s1, s2);
  for (;; s1++, s2++) {
    char16_t a = fold ? fold16(*s1) : *s1, b = fold ? fold16(*s2) : *s2;
    if (a != b || a == 0)
      return sign(a, b);
  }
}

} // namespace

size_t strnlen8(const char *s, size_t n) {
  size_t len = 0;
  if (s)
    while (len < n && s[len] != 0)
      len++;
  return len;
}

size_t strnlen16(const char16_t *s, size_t n) {
  size_t len = 0;
  if (s)
    while (len < n && s[len] != 0)
      len++;
  return len;
}

int strncmp8(const char *s1, const char *s2, size_t n) {
  if (!s1 || !s2)
    return compare_pointers(s1, s2);
  for (; n > 0; n--, s1++, s2++) {
    signed char a = static_cast<signed char>(*s1), b = static_cast<signed char>(*s2);
    if (a != b || a == 0)
      return sign(a, b);
  }
  return 0;
}

int strcmp16(const char16_t *s1, const char16_t *s2) {
  return compare16<false>(s1, s2);
}

int strcasecmp16(const char16_t *s1, const char16_t *s2) {
  return compare16<true>(s1, s2);
}

int compare_file_names_2(const char16_t *a, const char16_t *b) {
  return strcmp16(a, b);
}

const char16_t *endswith_no_case_internal(const char16_t *s, const char16_t *suffix) {
  assert_fundamental(suffix);
  if (!s)
    return nullptr;
  size_t len = strlen16(s), suffix_len = strlen16(suffix);
  if (suffix_len > len)
    return nullptr;
  const char16_t *tail = s + (len - suffix_len);
  return strcasecmp16(tail, suffix) == 0 ? tail : nullptr;
}

// Lead bytes 110xxxxx to 1111110x start sequences of 2 to 6 bytes; each continuation byte
// 10xxxxxx adds six bits. Values that fit one unit and are not surrogates are written
// (overlong forms keep their value); surrogates, values above 0xFFFF and sequences with
// a bad continuation are dropped, though their whole declared length is consumed. A
// sequence cut short by the end of the input ends the text; a stray continuation byte,
// 0xFE or 0xFF is skipped alone.
size_t strn8_to_16_buf(std::span<const uint8_t> in, std::span<char16_t> out) {
  if (out.empty())
    return 0;
  size_t room = out.size() - 1, n = 0, i = 0;
  while (i < in.size() && n < room) {
    uint8_t c = in[i];
    if (c == 0)
      break;
    if (c < 0x80) {
      out[n++] = c;
      i++;
      continue;
    }
    size_t len = c >= 0xC0 && c < 0xFE ? size_t(std::countl_one(c)) : 0;
    if (len == 0) {
      i++;
      continue;
    }
    if (in.size() - i < len)
      break;
    uint32_t cp = c & (0x7Fu >> len);
    bool valid = true;
    for (size_t k = 1; k < len; k++) {
      uint8_t cont = in[i + k];
      if ((cont & 0xC0) != 0x80)
        valid = false;
      cp = cp << 6 | (cont & 0x3F);
    }
    i += len;
    if (valid && cp <= 0xFFFF && (cp < 0xD800 || cp > 0xDFFF))
      out[n++] = char16_t(cp);
  }
  out[n] = 0;
  return n;
}

char *line_get_key_value(char *s, size_t *pos, char **ret_key, char **ret_value) {
  assert_fundamental(s);
  auto blank = [](char c) { return c == ' ' || c == '\t'; };

  for (;;) {
    char *line = s + *pos;
    if (*line == 0)
      return nullptr;

    size_t linelen = 0;
    while (line[linelen] != 0 && line[linelen] != '\n' && line[linelen] != '\r')
      linelen++;
    *pos += linelen + (line[linelen] != 0 ? 1 : 0);
    if (linelen == 0)
      continue;
    line[linelen] = 0;

    while (linelen > 0 && blank(*line)) {
      line++;
      linelen--;
    }
    while (linelen > 0 && blank(line[linelen - 1]))
      linelen--;
    line[linelen] = 0;
    if (linelen == 0 || *line == '#')
      continue;

    char *eq = line;
    while (*eq != 0 && *eq != '=')
      eq++;
    if (*eq == 0)
      continue;
    *eq = 0;

    char *value = eq + 1;
    while (*value == '=')
      value++;
    // A quoted value needs two quotes: a lone quote stays as it is.
    char *last = line + linelen - 1;
    if ((*value == '"' || *value == '\'') && last > value && *last == *value) {
      *last = 0;
      value++;
    }

    *ret_key = line;
    *ret_value = value;
    return line;
  }
}

namespace {

// Matches one haystack unit c against the class that opens at p ("["). Sets *end past
// the closing "]"; false when c is not a member or the class is never closed.
bool match_class(const char16_t *p, char16_t c, const char16_t **end) {
  const char16_t *q = p + 1;
  if (*q == 0)
    return false;
  char16_t member = *q++; // the first unit always belongs, even "]" or "-"
  bool have_member = true, matched = c == member;
  for (;;) {
    if (*q == 0)
      return false;
    if (*q == u']') {
      *end = q + 1;
      return matched && c != 0;
    }
    if (*q == u'-' && have_member && q[1] != u']' && q[1] != 0) {
      const char16_t *hi = q + 1;
      if (*hi == u'\\') {
        hi++;
        if (*hi == 0)
          return false;
      }
      if (member <= c && c <= *hi)
        matched = true;
      q = hi + 1;
      have_member = false; // a "-" right after a range is a member of its own
      continue;
    }
    if (*q == u'\\') {
      q++;
      if (*q == 0)
        return false;
    }
    member = *q++;
    have_member = true;
    if (c == member)
      matched = true;
  }
}

} // namespace

bool efi_fnmatch(const char16_t *p, const char16_t *h) {
  assert_fundamental(h);
  // Restart point after the last star: the pattern after it and where the haystack was.
  const char16_t *star_p = nullptr, *star_h = nullptr;

  for (;;) {
    if (*p == u'*') {
      while (*p == u'*')
        p++;
      star_p = p;
      star_h = h;
      continue;
    }

    bool ok;
    const char16_t *next = p + 1;
    if (*p == 0) {
      if (*h == 0)
        return true;
      ok = false;
    } else if (*p == u'?') {
      ok = *h != 0;
    } else if (*p == u'\\') {
      ok = p[1] != 0 && *h == p[1];
      next = p + 2;
    } else if (*p == u'[') {
      ok = match_class(p, *h, &next);
    } else {
      ok = *h == *p;
    }

    if (ok) {
      p = next;
      h++;
      continue;
    }
    if (!star_p || *star_h == 0)
      return false;
    star_h++;
    p = star_p;
    h = star_h;
  }
}

void sanitize_spaces16(char16_t *s) {
  auto blank = [](char16_t c) { return c <= 0x20 || c == 0x7F; };
  char16_t *in = s;
  while (*in != 0 && blank(*in))
    in++;
  char16_t *out = s, *end = s; // end: just past the last non-blank unit written
  for (; *in != 0; in++) {
    if (blank(*in)) {
      *out++ = u' ';
    } else {
      *out++ = *in;
      end = out;
    }
  }
  *end = 0;
}

void convert_efi_path(char16_t *path) {
  assert_fundamental(path);
  char16_t *out = path;
  for (char16_t *in = path; *in != 0; in++) {
    char16_t c = *in == u'/' ? u'\\' : *in;
    if (c == u'\\' && out > path && out[-1] == u'\\')
      continue;
    *out++ = c;
  }
  *out = 0;
}

bool parse_number16(const char16_t *s, uint64_t *ret_n, const char16_t **ret_endp) {
  if (*s < u'0' || *s > u'9')
    return false;
  uint64_t n = 0;
  for (; *s >= u'0' && *s <= u'9'; s++)
    if (__builtin_mul_overflow(n, 10u, &n) || __builtin_add_overflow(n, uint64_t(*s - u'0'), &n))
      return false;
  *ret_n = n;
  if (ret_endp)
    *ret_endp = s;
  return true;
}

} // namespace corvane
