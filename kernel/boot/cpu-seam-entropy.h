// The entropy instructions of the boot path: RDRAND and RDTSC.
//
// Like cpu-seam.h: the instruction itself, inline, in the firmware build; a call of a
// test's hook in `entropy_hooks` in the host build.
#pragma once

#include <cstdint>

namespace zorva {

#if CORVANE_FIRMWARE

// One RDRAND attempt: true and *value when the processor delivered a number (CF set).
inline bool cpu_rdrand(uint64_t *value) {
  uint64_t v;
  bool ok;
  asm volatile("rdrand %0" : "=r"(v), "=@ccc"(ok));
  if (ok) *value = v;
  return ok;
}

inline uint64_t cpu_rdtsc() {
  uint32_t lo, hi;
  asm volatile("rdtsc" : "=a"(lo), "=d"(hi));
  return (uint64_t(hi) << 32) | lo;
}

#else  // host build

// A null hook gives the quiet default noted beside it.
struct EntropyHooks {
  bool (*rdrand)(uint64_t *value);  // fails, like an exhausted generator
  uint64_t (*rdtsc)();              // 0
};

extern EntropyHooks entropy_hooks;

bool cpu_rdrand(uint64_t *value);
uint64_t cpu_rdtsc();

#endif

}  // namespace zorva
