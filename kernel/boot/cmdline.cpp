#include "kernel/boot/cmdline.h"

#include "kernel/boot/char-class.h"
#include "kernel/boot/string-ops.h"

namespace zorva {

namespace {

// Word separators of the option finders: every byte up to 0x20, NUL included.
inline bool is_blank(uint8_t c) { return c <= 0x20; }

// First address the finders may not read.
inline uint64_t scan_limit(uint64_t cmdline) {
  uint64_t limit = (cmdline & ~uint64_t(15)) + kCmdlineScanBound;
  return limit < cmdline ? ~uint64_t(0) : limit;
}

inline const uint8_t *cmdline_bytes(uint64_t cmdline) {
  return reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(cmdline));
}

enum class Scan { word_start, compare, skip_word, copy_value };

}  // namespace

char *next_arg(char *args, char **name, char **value) {
  bool in_quote = false;
  bool quoted = false;
  if (*args == '"') {
    ++args;
    in_quote = quoted = true;
  }

  size_t i = 0;
  size_t equals = 0;
  for (; args[i]; ++i) {
    if (char_is_space(args[i]) && !in_quote) break;
    if (equals == 0 && args[i] == '=') equals = i;
    if (args[i] == '"') in_quote = !in_quote;
  }

  *name = args;
  if (!equals) {
    *value = nullptr;
  } else {
    args[equals] = '\0';
    *value = args + equals + 1;
    if (**value == '"') {
      ++*value;
      if (args[i - 1] == '"') args[i - 1] = '\0';
    }
  }
  if (quoted && i > 0 && args[i - 1] == '"') args[i - 1] = '\0';

  if (args[i]) {
    args[i] = '\0';
    return skip_spaces(args + i + 1);
  }
  return args + i;
}

bool parse_option_str(const char *list, const char *option) {
  size_t len = strlen(option);
  while (*list) {
    if (!strncmp(list, option, len) && (list[len] == '\0' || list[len] == ',')) return true;
    while (*list && *list != ',') ++list;
    if (*list == ',') ++list;
  }
  return false;
}

int cmdline_find_option(uint64_t cmdline, const char *name, char *buffer, int size) {
  if (!cmdline) return -1;
  const uint8_t *p = cmdline_bytes(cmdline);
  const uint64_t count = scan_limit(cmdline) - cmdline;

  Scan state = Scan::word_start;
  const char *opt = name;
  char *out = buffer;
  int len = -1;
  for (uint64_t i = 0; i < count && p[i]; ++i) {
    uint8_t c = p[i];
    switch (state) {
      case Scan::word_start:
        if (is_blank(c)) break;
        state = Scan::compare;
        opt = name;
        [[fallthrough]];
      case Scan::compare:
        if (c == '=' && !*opt) {
          len = 0;
          out = buffer;
          state = Scan::copy_value;
        } else if (is_blank(c)) {
          state = Scan::word_start;
        } else if (c != static_cast<uint8_t>(*opt++)) {
          state = Scan::skip_word;
        }
        break;
      case Scan::skip_word:
        if (is_blank(c)) state = Scan::word_start;
        break;
      case Scan::copy_value:
        if (is_blank(c)) {
          state = Scan::word_start;
        } else {
          if (len < size - 1) *out++ = static_cast<char>(c);
          ++len;
        }
        break;
    }
  }
  if (size > 0) *out = '\0';
  return len;
}

int cmdline_find_option_bool(uint64_t cmdline, const char *option) {
  if (!cmdline) return -1;
  const uint8_t *p = cmdline_bytes(cmdline);
  const uint64_t count = scan_limit(cmdline) - cmdline;

  Scan state = Scan::word_start;
  const char *opt = option;
  int word = 0;
  for (uint64_t i = 0; i < count; ++i) {
    uint8_t c = p[i];
    switch (state) {
      case Scan::word_start:
        if (!c) return 0;
        if (is_blank(c)) break;
        state = Scan::compare;
        opt = option;
        word = static_cast<int>(i + 1);
        [[fallthrough]];
      case Scan::compare:
        if (!*opt) {
          if (is_blank(c)) return word;  // the word ends where the option ends
          state = Scan::skip_word;
        } else if (!c) {
          return 0;
        } else if (is_blank(c)) {
          state = Scan::word_start;
        } else if (c != static_cast<uint8_t>(*opt++)) {
          state = Scan::skip_word;
        }
        break;
      case Scan::skip_word:
        if (!c) return 0;
        if (is_blank(c)) state = Scan::word_start;
        break;
      case Scan::copy_value:
        return 0;
    }
  }
  return 0;
}

}  // namespace zorva
