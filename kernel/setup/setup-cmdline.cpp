#include "kernel/setup/setup-cmdline.h"

#include <cstdint>

#include "kernel/setup/setup-seam.h"
#include "kernel/setup/setup-state.h"

namespace zorva::setup {

namespace {

constexpr uint32_t kRealModeLimit = 0x100000;

// Every byte up to 0x20 separates words, NUL included.
bool is_blank(uint8_t c) { return c <= 0x20; }

// The reachable command line as a segment and the offsets that may be read.
struct Line {
  uint16_t seg;
  uint16_t first;
  bool ok;
  uint8_t at(uint32_t i) const { return far_read8(seg, static_cast<uint16_t>(first + i)); }
  uint32_t count() const { return 0x10000u - first; }
};

Line command_line() {
  uint32_t ptr = setup_boot_params.hdr.cmd_line_ptr;
  if (ptr == 0 || ptr >= kRealModeLimit) return {0, 0, false};
  return {static_cast<uint16_t>(ptr >> 4), static_cast<uint16_t>(ptr & 15), true};
}

}  // namespace

int setup_option_value(const char *name, char *buf, int size) {
  Line line = command_line();
  if (!line.ok) return -1;
  enum { word_start, compare, skip_word, copy_value } state = word_start;
  const char *opt = name;
  char *out = buf;
  int len = -1;
  for (uint32_t i = 0, n = line.count(); i < n; ++i) {
    uint8_t c = line.at(i);
    if (!c) break;
    switch (state) {
      case word_start:
        if (is_blank(c)) break;
        state = compare;
        opt = name;
        [[fallthrough]];
      case compare:
        if (c == '=' && !*opt) {
          len = 0;
          out = buf;
          state = copy_value;
        } else if (is_blank(c)) {
          state = word_start;
        } else if (c != static_cast<uint8_t>(*opt++)) {
          state = skip_word;
        }
        break;
      case skip_word:
        if (is_blank(c)) state = word_start;
        break;
      case copy_value:
        if (is_blank(c)) {
          state = word_start;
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

int setup_option_flag(const char *option) {
  Line line = command_line();
  if (!line.ok) return -1;
  enum { word_start, compare, skip_word } state = word_start;
  const char *opt = option;
  int word = 0;
  for (uint32_t i = 0, n = line.count(); i < n; ++i) {
    uint8_t c = line.at(i);
    switch (state) {
      case word_start:
        if (!c) return 0;
        if (is_blank(c)) break;
        state = compare;
        opt = option;
        word = static_cast<int>(i + 1);
        [[fallthrough]];
      case compare:
        if (!*opt) {
          if (is_blank(c)) return word;
          state = skip_word;
        } else if (!c) {
          return 0;
        } else if (is_blank(c)) {
          state = word_start;
        } else if (c != static_cast<uint8_t>(*opt++)) {
          state = skip_word;
        }
        break;
      case skip_word:
        if (!c) return 0;
        if (is_blank(c)) state = word_start;
        break;
    }
  }
  return 0;
}

}  // namespace zorva::setup
