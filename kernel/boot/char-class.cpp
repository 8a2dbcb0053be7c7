#include "kernel/boot/char-class.h"

namespace zorva {

const char *skip_spaces(const char *s) {
  while (char_is_space(*s)) ++s;
  return s;
}

char *skip_spaces(char *s) { return const_cast<char *>(skip_spaces(static_cast<const char *>(s))); }

}  // namespace zorva
