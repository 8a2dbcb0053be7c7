// Whether the stub runs inside a confidential VM (AMD SEV, Intel TDX, or a Hyper-V
// isolated guest of either kind). There the host controls SMBIOS and other firmware data,
// so the stub ignores the settings it would otherwise take from them.
//
// API summary
//   is_confidential_vm()             the processor's and hypervisor's answer; reads CPUID
//                                    (and on AMD with SEV the SEV status MSR) through
//                                    the cpu seam.
//   hyperv_isolation_type_is(type)   a Hyper-V guest with isolation of that type
//                                    (HYPERV_ISOLATION_TYPE_SNP or _TDX).
#pragma once

#include <cstdint>

namespace corvane {

inline constexpr uint32_t HYPERV_ISOLATION_TYPE_SNP = 2;
inline constexpr uint32_t HYPERV_ISOLATION_TYPE_TDX = 3;

bool is_confidential_vm();
bool hyperv_isolation_type_is(uint32_t type);

}  // namespace corvane
