// Any bytes decode within the output and give no surrogate unit.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fundamental/string-util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<char16_t> out(size + 1);
  size_t n = corvane::strn8_to_16_buf({data, size}, out);
  if (n > size || out[n] != 0)
    std::abort();
  for (size_t i = 0; i < n; i++)
    if (out[i] >= 0xD800 && out[i] <= 0xDFFF)
      std::abort();

  // A smaller output only cuts the text short.
  std::vector<char16_t> small(size / 2 + 1);
  size_t m = corvane::strn8_to_16_buf({data, size}, small);
  if (m > small.size() - 1 || small[m] != 0)
    std::abort();
  for (size_t i = 0; i < m; i++)
    if (small[i] != out[i])
      std::abort();
  return 0;
}
