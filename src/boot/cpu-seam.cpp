#include "boot/cpu-seam.h"

namespace corvane {

#if CORVANE_FIRMWARE

CpuidResult cpu_cpuid(uint32_t leaf, uint32_t subleaf) {
  return cpuid_native(leaf, subleaf);
}

uint64_t cpu_rdmsr(uint32_t msr) {
  uint32_t lo, hi;
  __asm__ __volatile__("rdmsr" : "=a"(lo), "=d"(hi) : "c"(msr));
  return (uint64_t(hi) << 32) | lo;
}

#else

static CpuSeamHooks hooks{};

CpuSeamHooks cpu_seam_set(CpuSeamHooks h) {
  CpuSeamHooks old = hooks;
  hooks = h;
  return old;
}

CpuidResult cpu_cpuid(uint32_t leaf, uint32_t subleaf) {
  return hooks.cpuid ? hooks.cpuid(hooks.ctx, leaf, subleaf) : CpuidResult{0, 0, 0, 0};
}

uint64_t cpu_rdmsr(uint32_t msr) {
  return hooks.rdmsr ? hooks.rdmsr(hooks.ctx, msr) : 0;
}

#endif

}  // namespace corvane
