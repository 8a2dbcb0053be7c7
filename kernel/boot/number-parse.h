// Number parsing of the boot path: command-line values and sizes.
#pragma once

#include <cstdint>

namespace zorva {

inline constexpr int kErrInvalid = -22;
inline constexpr int kErrRange = -34;

// Never fails; wraps modulo 2^64. Base 0 detects "0x" (hexadecimal, when a hex digit
// follows) and a leading 0 (octal). *endp, when given, receives the first unread byte.
uint64_t simple_strtoull(const char *text, const char **endp, unsigned base);
uint64_t simple_strtoull(char *text, char **endp, unsigned base);

// 0 and *result on success; kErrInvalid for no digits or trailing bytes (one newline is
// allowed), kErrRange on overflow. *result is written only on success.
int kstrtoull(const char *text, unsigned base, uint64_t *result);

// A size with an optional K/M/G/T/P/E suffix (either case, powers of 1024); saturates to
// all-ones when the suffix shifts bits out.
uint64_t memparse(const char *text, const char **endp);
uint64_t memparse(char *text, char **endp);

}  // namespace zorva
