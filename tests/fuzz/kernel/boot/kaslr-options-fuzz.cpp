// The memory options of the command line ("memmap=", "mem=", "hugepages=") over arbitrary
// text: the parser stays inside its copy and never stores more regions than fit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "kernel/boot/kaslr-options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The copy KASLR parses: at most 2047 bytes and a NUL.
  if (size > 2047) size = 2047;
  std::vector<char> text(data, data + size);
  text.push_back('\0');

  zorva::kaslr_state s{};
  constexpr uint64_t kLimit = 1ull << 46;
  s.mem_limit = kLimit;
  zorva::kaslr_parse_options(s, text.data());

  if (s.memmap_regions > zorva::kMaxMemmapRegions) std::abort();
  if (s.memmap_too_large && s.memmap_regions != zorva::kMaxMemmapRegions) std::abort();
  if (s.mem_limit == 0 || s.mem_limit > kLimit) std::abort();
  for (unsigned i = 0; i < zorva::MEM_AVOID_MEMMAP_BEGIN; ++i)
    if (s.mem_avoid[i].start || s.mem_avoid[i].size) std::abort();
  return 0;
}
