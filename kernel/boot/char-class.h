// Character classes of the boot path's argument parsing.
#pragma once

#include <cstdint>

namespace zorva {

inline constexpr uint8_t kCharClassSpace = 0x20;

struct CharClassTable {
  uint8_t bits[256];
};

constexpr CharClassTable make_char_class_table() {
  CharClassTable t{};
  for (unsigned c = 0; c < 256; ++c)
    if ((c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0xa0) t.bits[c] = kCharClassSpace;
  return t;
}

// One class byte per character value; only the space class is used. Built at compile
// time, so it is plain read-only bytes.
inline constexpr CharClassTable char_class_table = make_char_class_table();

// Space class: 0x09 to 0x0d, 0x20 and 0xa0.
inline bool char_is_space(char c) {
  return (char_class_table.bits[static_cast<uint8_t>(c)] & kCharClassSpace) != 0;
}

const char *skip_spaces(const char *s);
char *skip_spaces(char *s);

}  // namespace zorva
