// Kernel command-line routines: argument splitting, option lists and the option finders.
#pragma once

#include <cstdint>

namespace zorva {

// The finders never read at or past (address rounded down to 16) + 64 KiB.
inline constexpr uint64_t kCmdlineScanBound = 0x10000;

// Splits the first argument of a writable text in place: *name is its start, *value the
// text behind its first "=" (nullptr without one), double quotes removed. Returns the rest
// of the text, past its leading spaces.
char *next_arg(char *args, char **name, char **value);

// True when option is one element of a comma-separated list.
bool parse_option_str(const char *list, const char *option);

// Length of the value of the last word "name=value" (which may exceed size - 1; at most
// size - 1 bytes and a NUL are stored), or -1 when there is none. A size of 0 or below
// stores nothing. An address of 0 (no command line) gives -1 and stores nothing.
int cmdline_find_option(uint64_t cmdline, const char *name, char *buffer, int size);

// 1-based offset of the first word equal to option, 0 when there is none, -1 for an
// address of 0. Words are separated by any byte up to 0x20.
int cmdline_find_option_bool(uint64_t cmdline, const char *option);

}  // namespace zorva
