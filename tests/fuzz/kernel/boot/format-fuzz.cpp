// Fuzzes stub_vsnprintf with a fuzzed format, buffer size and arguments. Either every
// argument is a pointer to fuzzed text (8-bit and UTF-16, terminated), so any conversion is
// safe to run, or every argument is a fuzzed integer and the format's "s" bytes become
// "x" (nothing is dereferenced). Checks: nothing is stored at or past the size, the NUL
// lands where the count says, and without "*" the count does not depend on the size.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kernel/boot/format.h"

namespace {

constexpr int kArgs = 16;

template <typename T>
int run(char *buf, size_t size, const char *fmt, const T *a) {
  return zorva::stub_snprintf(buf, size, fmt, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10],
                              a[11], a[12], a[13], a[14], a[15]);
}

template <typename T>
void check(const char *fmt, const T *args, size_t size) {
  std::vector<char> buf(size + 16, '\x7e');
  int n = run(buf.data(), size, fmt, args);
  if (n < 0) __builtin_trap();
  for (size_t i = size; i < buf.size(); ++i)
    if (buf[i] != '\x7e') __builtin_trap();  // stored past the size
  if (size) {
    size_t end = size_t(n) < size ? size_t(n) : size - 1;
    if (buf[end] != '\0') __builtin_trap();
  }

  if (!std::strchr(fmt, '*')) {
    if (n < (1 << 20)) {
      std::vector<char> big(size_t(n) + 1);
      if (run(big.data(), big.size(), fmt, args) != n) __builtin_trap();
      if (size && size_t(n) < size && std::memcmp(big.data(), buf.data(), size_t(n) + 1) != 0) __builtin_trap();
    }
    if (run(static_cast<char *>(nullptr), 0, fmt, args) != n) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const bool pointers = data[0] & 1;
  const size_t bufsize = data[1];
  data += 2;
  size -= 2;

  // The format runs up to the first NUL; the rest is argument material.
  const uint8_t *nul = static_cast<const uint8_t *>(std::memchr(data, 0, size));
  size_t flen = nul ? size_t(nul - data) : size;
  std::vector<char> fmt(data, data + flen);
  fmt.push_back('\0');
  const uint8_t *rest = nul ? nul + 1 : data + size;
  size_t rest_len = size_t(data + size - rest);

  // Each directive takes at most three arguments ("*" width, "*" precision, value).
  int wanted = 0;
  for (char c : fmt) wanted += (c == '%') + (c == '*');
  if (wanted > kArgs) return 0;

  if (pointers) {
    // One block of text, 8-bit and UTF-16 at once: fuzzed bytes, then NUL units.
    std::vector<char16_t> text(rest_len / 2 + 2, 0);
    std::memcpy(text.data(), rest, rest_len & ~size_t(1));
    const void *args[kArgs];
    for (int i = 0; i < kArgs; ++i) args[i] = text.data() + (text.size() - 2) * size_t(i) / kArgs;
    check(fmt.data(), args, bufsize);
  } else {
    for (char &c : fmt)
      if (c == 's') c = 'x';
    uint64_t args[kArgs] = {};
    std::memcpy(args, rest, rest_len < sizeof args ? rest_len : sizeof args);
    check(fmt.data(), args, bufsize);
  }
  return 0;
}
