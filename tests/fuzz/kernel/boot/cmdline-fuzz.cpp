// Fuzzes the command-line parsers with an arbitrary command line: the option finders with
// any buffer size, argument splitting, option lists and the number parsers that read
// option values.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kernel/boot/cmdline.h"
#include "kernel/boot/number-parse.h"

namespace {

// The option names the system asks for, plus the empty name.
const char *const kNames[] = {"earlyprintk", "console", "nokaslr", "mem_encrypt=on", "a", "", "efi", "memmap"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const char *name = kNames[data[0] % (sizeof kNames / sizeof kNames[0])];
  const int bufsize = static_cast<int>(data[1]) - 64;  // also 0 and negative sizes
  data += 2;
  size -= 2;

  std::vector<char> line(data, data + size);
  line.push_back('\0');
  const uint64_t addr = reinterpret_cast<uintptr_t>(line.data());

  std::vector<char> buf(bufsize > 0 ? size_t(bufsize) : 1, '#');
  const char canary = buf.back();
  int n = zorva::cmdline_find_option(addr, name, buf.data(), bufsize);
  if (n < -1) __builtin_trap();
  if (bufsize > 0) {
    size_t stored = std::strlen(buf.data());
    if (stored >= size_t(bufsize)) __builtin_trap();
    if (n >= 0 && stored != (size_t(n) < size_t(bufsize) ? size_t(n) : size_t(bufsize - 1))) __builtin_trap();
  } else if (buf[0] != canary) {
    __builtin_trap();  // a size of 0 or below stores nothing
  }

  int pos = zorva::cmdline_find_option_bool(addr, name);
  if (pos < 0 || size_t(pos) > size) __builtin_trap();
  if (pos > 0 && std::strncmp(line.data() + pos - 1, name, std::strlen(name)) != 0) __builtin_trap();

  // Split the whole line the way the option parsers do.
  std::vector<char> copy = line;
  char *rest = copy.data();
  for (int guard = 0; *rest && guard <= int(size); ++guard) {
    char *param, *val;
    char *next = zorva::next_arg(rest, &param, &val);
    if (next < rest || next > copy.data() + size) __builtin_trap();
    if (val) {
      uint64_t v;
      (void)zorva::kstrtoull(val, 0, &v);
      (void)zorva::memparse(val, static_cast<const char **>(nullptr));
      (void)zorva::parse_option_str(val, name);
    }
    rest = next;
  }
  return 0;
}
