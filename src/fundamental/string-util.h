// 8-bit and UTF-16 string helpers that need neither firmware nor allocation.
//
// Comparisons return -1, 0 or 1. Where they accept null strings the pointers
// themselves are compared: null is below any string and two nulls are equal. A length
// of SIZE_MAX means the whole string up to its NUL. UTF-16 text has no surrogate
// handling: units are compared and copied as plain numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace corvane {

// Lengths up to the NUL (at most n); a null string has length 0.
size_t strnlen8(const char *s, size_t n);
size_t strnlen16(const char16_t *s, size_t n);
inline size_t strlen8(const char *s) { return strnlen8(s, SIZE_MAX); }
inline size_t strlen16(const char16_t *s) { return strnlen16(s, SIZE_MAX); }

// At most n characters compared as signed bytes, up to s1's NUL or the first difference.
int strncmp8(const char *s1, const char *s2, size_t n);

// Unit by unit as unsigned 16-bit values.
int strcmp16(const char16_t *s1, const char16_t *s2);

// As strcmp16, with A-Z folded to a-z and nothing else folded.
int strcasecmp16(const char16_t *s1, const char16_t *s2);

// Orders file names for sort_pointer_array: strcmp16 of the two names.
int compare_file_names_2(const char16_t *a, const char16_t *b);

// Where in s the suffix begins when s ends with it (compared with strcasecmp16); the end
// of s for an empty suffix; null otherwise, also for a null s. suffix must be non-null.
const char16_t *endswith_no_case_internal(const char16_t *s, const char16_t *suffix);

// Decodes UTF-8 into UTF-16 (see string-util.cpp for the rules), stopping at a 0 byte.
// Writes at most out.size() - 1 units and a terminating 0 unit, and returns the number
// of units before it. An output of in.size() + 1 units always holds the whole text.
size_t strn8_to_16_buf(std::span<const uint8_t> in, std::span<char16_t> out);

// Next KEY=VALUE line of a writable NUL-terminated text, from byte offset *pos on. The
// text is cut in place: returns the line (which is also the key) and sets *ret_key and
// *ret_value, or returns null at the end. Blank, "#" and "="-less lines are skipped;
// blanks are stripped from both ends of the line; one pair of matching quotes (" or ')
// around the value is removed.
char *line_get_key_value(char *s, size_t *pos, char **ret_key, char **ret_value);

// Whole-string glob match: "*", "?", "\" escapes, and "[...]" classes with ranges and
// no negation.
bool efi_fnmatch(const char16_t *pattern, const char16_t *haystack);

// Removes leading blanks (units up to 0x20, and 0x7F), turns inner ones into spaces and
// cuts trailing ones, in place.
void sanitize_spaces16(char16_t *s);

// In place: "/" becomes "\" and each run of backslashes shrinks to one.
void convert_efi_path(char16_t *path);

// One or more decimal digits into *ret_n, *ret_endp (may be null) set after them; false
// without a digit or on overflow. Outputs are written only on success.
[[nodiscard]] bool parse_number16(const char16_t *s, uint64_t *ret_n, const char16_t **ret_endp);

} // namespace corvane
