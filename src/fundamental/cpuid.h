// The one way portable code asks the processor what it is. Host builds can install a
// replacement, so tests can run every code path whatever processor runs them.
#pragma once

#include <cstdint>

namespace corvane {

struct CpuidResult {
  uint32_t eax;
  uint32_t ebx;
  uint32_t ecx;
  uint32_t edx;
};

using CpuidFunc = CpuidResult (*)(uint32_t leaf, uint32_t subleaf);

// Runs the CPUID instruction for leaf and subleaf.
CpuidResult cpuid_native(uint32_t leaf, uint32_t subleaf);

// CPUID as the code sees it: the instruction, or on the host the installed replacement.
CpuidResult cpuid(uint32_t leaf, uint32_t subleaf);

#if !CORVANE_FIRMWARE
// Replaces CPUID for host tests (nullptr restores the instruction). Returns the previous one.
CpuidFunc cpuid_set_override(CpuidFunc f);
// The installed replacement, or nullptr while CPUID is the instruction.
CpuidFunc cpuid_override();
#endif

} // namespace corvane
