// Pattern and haystack from one input: UTF-16 units, split at the first 0 unit.
#include <cstdint>
#include <vector>

#include "fundamental/string-util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<char16_t> units(size / 2 + 2, 0);
  for (size_t i = 0; i + 1 < size; i += 2)
    units[i / 2] = char16_t(data[i] | data[i + 1] << 8);
  const char16_t *pattern = units.data(), *haystack = pattern;
  while (*haystack != 0)
    haystack++;
  haystack++; // past the pattern's 0: the rest (or an empty string) is the haystack
  (void)corvane::efi_fnmatch(pattern, haystack);
  // Every string matches "*" and itself with its specials escaped.
  if (!corvane::efi_fnmatch(u"*", haystack))
    __builtin_trap();
  std::vector<char16_t> escaped;
  for (const char16_t *h = haystack; *h != 0; h++) {
    escaped.push_back(u'\\');
    escaped.push_back(*h);
  }
  escaped.push_back(0);
  if (!corvane::efi_fnmatch(escaped.data(), haystack))
    __builtin_trap();
  return 0;
}
