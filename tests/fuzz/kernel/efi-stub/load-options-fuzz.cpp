// Load options as firmware hands them over: the descriptor check, then the UTF-8 length
// and the conversion into a buffer of exactly that length + 1.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kernel/boot/format.h"
#include "kernel/efi-stub/load-options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 0xffff) return 0;
  // An exact-size copy, so any read past the options is caught.
  std::vector<uint8_t> options(data, data + size);
  const uint8_t *p = options.data();
  uint32_t n = static_cast<uint32_t>(size);

  const int64_t offset = zorva::stub_load_option_payload_offset(p, n);
  if (offset >= 0) {
    if (static_cast<uint64_t>(offset) > n) abort();
    p += offset;
    n -= static_cast<uint32_t>(offset);
  }
  if (n < 2) return 0;

  // The formatter reads char16_t: give it an aligned copy of the units.
  std::vector<char16_t> units(n / 2);
  std::memcpy(units.data(), p, units.size() * 2);
  const zorva::CommandLineLength len =
      zorva::stub_cmdline_utf8_length(reinterpret_cast<const uint8_t *>(units.data()), units.size());
  if (len.bytes > zorva::kCommandLineMax) abort();
  if (len.bytes == 0) return 0;
  std::vector<char> out(len.bytes + 1);
  zorva::stub_snprintf(out.data(), out.size(), "%.*ls", static_cast<int>(len.bytes), units.data());
  if (std::strlen(out.data()) > len.bytes) abort();
  return 0;
}
