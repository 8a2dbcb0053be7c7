#include "boot/cpu-seam.h"

namespace corvane {

#if CORVANE_FIRMWARE

CpuidResult cpu_cpuid(uint32_t leaf, uint32_t subleaf) {
  return cpuid(leaf, subleaf);
}

uint64_t cpu_rdmsr(uint32_t msr) {
  uint32_t lo, hi;
  __asm__ __volatile__("rdmsr" : "=a"(lo), "=d"(hi) : "c"(msr));
  return (uint64_t(hi) << 32) | lo;
}

#else

static RdmsrFunc rdmsr_hook = nullptr;

RdmsrFunc cpu_set_rdmsr(RdmsrFunc f) {
  RdmsrFunc old = rdmsr_hook;
  rdmsr_hook = f;
  return old;
}

CpuidResult cpu_cpuid(uint32_t leaf, uint32_t subleaf) {
  return cpuid_override() ? cpuid(leaf, subleaf) : CpuidResult{0, 0, 0, 0};
}

uint64_t cpu_rdmsr(uint32_t msr) {
  return rdmsr_hook ? rdmsr_hook(msr) : 0;
}

#endif

}  // namespace corvane
