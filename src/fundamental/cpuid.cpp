/*
 * Answers CPUID queries with the instruction itself, or in host builds with an installed
 * replacement if there is one.
 */
#include "fundamental/cpuid.h"

namespace corvane {

CpuidResult cpuid_native(uint32_t leaf, uint32_t subleaf) {
  CpuidResult r;
  __asm__ __volatile__("cpuid" : "=a"(r.eax), "=b"(r.ebx), "=c"(r.ecx), "=d"(r.edx) : "a"(leaf), "c"(subleaf));
  return r;
}

#if CORVANE_FIRMWARE

CpuidResult cpuid(uint32_t leaf, uint32_t subleaf) {
  return cpuid_native(leaf, subleaf);
}

#else

// Plain shared pointer without locking, so install a replacement before other threads call cpuid.
static CpuidFunc installed = nullptr;

CpuidFunc cpuid_set_override(CpuidFunc f) {
  CpuidFunc old = installed;
  installed = f;
  return old;
}

CpuidFunc cpuid_override() {
  return installed;
}

CpuidResult cpuid(uint32_t leaf, uint32_t subleaf) {
  return installed ? installed(leaf, subleaf) : cpuid_native(leaf, subleaf);
}

#endif

} // namespace corvane
