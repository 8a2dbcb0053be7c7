// The processor check of the 16-bit setup: the CPUID feature words, what this kernel
// needs of them, and the vendor work-arounds that switch features on.
#pragma once

#include <cstdint>

namespace zorva::setup {

inline constexpr int kCpuFeatureWords = 22;
inline constexpr int kCpuLevelLongMode = 64;

struct SetupCpu {
  int level;   // 4 at first, the CPUID family, 64 with long mode
  int family;
  int model;   // the extended model added for family 6 and above
  uint32_t flags[kCpuFeatureWords];
  uint32_t vendor[3];  // CPUID 0 EBX, EDX, ECX
  bool loaded;
  uint32_t missing[kCpuFeatureWords];
};
extern SetupCpu setup_cpu;

// 0 when the processor is good enough; -1 when the level is below req_level or a required
// feature is missing. *err has bit i set for each word i with something missing.
int cpu_check(int *level, int *req_level, uint32_t *err);

// 0 when the processor is good enough, -1 after printing why not.
int cpu_validate();

}  // namespace zorva::setup
