// The stub's one way to privileged processor state: CPUID and RDMSR. Firmware builds run
// the instructions; host builds answer through hooks a test installs, so code that asks
// the processor (the confidential-VM test) runs against scripted answers. CPUID is
// fundamental's cpuid(), so one host hook (cpuid_set_override) scripts it for this seam
// and for the SHA-256 engine choice alike.
//
// API summary
//   cpu_cpuid(leaf, subleaf)   CPUID.
//   cpu_rdmsr(msr)             RDMSR. Read only MSRs the processor is known to have.
//   cpu_set_rdmsr(f)           host only: installs the RDMSR hook, returns the previous one.
//
// Host default without hooks: a processor that reports nothing (every CPUID register 0,
// so maximum basic leaf 0) and whose MSRs read as 0. Tests of other code thereby never
// depend on the machine that runs them.
#pragma once

#include <cstdint>

#include "fundamental/cpuid.h"

namespace corvane {

CpuidResult cpu_cpuid(uint32_t leaf, uint32_t subleaf);
uint64_t cpu_rdmsr(uint32_t msr);

#if !CORVANE_FIRMWARE
using RdmsrFunc = uint64_t (*)(uint32_t msr);
RdmsrFunc cpu_set_rdmsr(RdmsrFunc f);
#endif

}  // namespace corvane
