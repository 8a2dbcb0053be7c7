// CPUID of an SEV-SNP guest: answered from the firmware's validated CPUID table, with the
// hypervisor asked only for the values the table cannot hold; and raw CPUID through the
// GHCB MSR protocol.
#pragma once

#include <cstdint>

namespace zorva {

struct cpuid_leaf {
  uint32_t fn, subfn;
  uint32_t eax, ebx, ecx, edx;
};

struct snp_cpuid_fn {
  uint32_t eax_in, ecx_in;
  uint64_t xcr0_in, xss_in;
  uint32_t eax, ebx, ecx, edx;
  uint64_t reserved;
};
static_assert(sizeof(snp_cpuid_fn) == 48);

inline constexpr uint32_t SNP_CPUID_COUNT_MAX = 64;

struct snp_cpuid_table {
  uint32_t count;
  uint32_t reserved1;
  uint64_t reserved2;
  snp_cpuid_fn fn[SNP_CPUID_COUNT_MAX];
};
static_assert(sizeof(snp_cpuid_table) == 3088);

// In initialised data, filled by sev_guest_enable.
extern snp_cpuid_table snp_cpuid_copy;
extern uint32_t snp_cpuid_std_max, snp_cpuid_hyp_max, snp_cpuid_ext_max;

// Asks the hypervisor for the leaf's raw values; does not return on failure.
using snp_cpuid_callback = void (*)(void *context, cpuid_leaf *leaf);

const snp_cpuid_table *snp_cpuid_get_table();

// The XSAVE features enabled: XCR0 when CR4.OSXSAVE is set, else 1 (x87 only).
uint64_t xfeatures_enabled();

// 0, -95 (no table: ask the hypervisor) or -22 (no consistent answer).
int snp_cpuid(snp_cpuid_callback callback, void *context, cpuid_leaf *leaf);

// 0, -22 (a subleaf the MSR protocol cannot carry) or -5 (a bad response).
int ghcb_msr_cpuid(cpuid_leaf *leaf);
void snp_cpuid_msr_callback(void *context, cpuid_leaf *leaf);

}  // namespace zorva
