// Walks every KEY=VALUE line of any text; keys and values stay inside the text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fundamental/string-util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<char> text(data, data + size);
  text.push_back(0);
  char *begin = text.data(), *end = begin + text.size();
  size_t pos = 0, last = 0;
  char *key, *value;
  while (char *line = corvane::line_get_key_value(begin, &pos, &key, &value)) {
    if (line != key || key < begin || key >= end || value < begin || value >= end)
      std::abort();
    if (pos <= last && last != 0)
      std::abort(); // no progress
    if (std::strlen(value) >= size_t(end - value) || std::strlen(key) >= size_t(end - key))
      std::abort();
    last = pos;
  }
  if (pos > size)
    std::abort();
  return 0;
}
