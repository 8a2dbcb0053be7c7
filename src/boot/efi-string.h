// String routines that allocate: copies and conversions into new pool buffers (xmalloc),
// owned and freed by the caller. None returns null for a non-null input; allocation
// failure halts. The non-allocating helpers are in fundamental/string-util.h.
//
// API summary
//   xstrndup8(s, n)          copy of at most n bytes of s plus a NUL; null for null s.
//   xstrndup16(s, n)         copy of at most n units of s plus a 0 unit; null for null s.
//   xstrn8_to_16(str8, n)    UTF-8 (at most n bytes, or up to the NUL) to UTF-16.
//   bytes_to_hex16(data, n)  2n lowercase hex digits, high nibble first.
// n == SIZE_MAX means the whole string up to its NUL.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fundamental/string-util.h"

namespace corvane {

[[nodiscard]] char *xstrndup8(const char *s, size_t n);
[[nodiscard]] char16_t *xstrndup16(const char16_t *s, size_t n);

// str8 may be null only when n is 0 or SIZE_MAX (then the result is an empty string).
[[nodiscard]] char16_t *xstrn8_to_16(const char *str8, size_t n);

[[nodiscard]] char16_t *bytes_to_hex16(const uint8_t *data, size_t n);

} // namespace corvane
