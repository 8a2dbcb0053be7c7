// The GHCB MSR protocol: the SEV status read, protocol negotiation, the hypervisor's
// features, GHCB registration and guest termination.
#include "kernel/boot/cpu-seam.h"
#include "kernel/boot/sev.h"

namespace zorva {

uint64_t ghcb_msr_request(uint64_t request) {
  cpu_wrmsr(MSR_SEV_GHCB, request);
  cpu_vmgexit();
  return cpu_rdmsr(MSR_SEV_GHCB);
}

// The set takes 4 bits from bit 12 and the reason 8 bits from bit 16: set 1 with reason 2 adds
// 0x21000 to the request code.
void sev_es_terminate(uint32_t set, uint32_t reason) {
  const uint64_t request = GHCB_MSR_TERM_REQ | (uint64_t{set} & 0xf) << 12 | (uint64_t{reason} & 0xff) << 16;
  cpu_wrmsr(MSR_SEV_GHCB, request);
  cpu_vmgexit();
  // Keeps the function from returning even if the hypervisor resumes the guest.
  for (;;) cpu_halt();
}

bool sev_cpuid_present(uint32_t *eax, uint32_t *ebx) {
  // The highest extended leaf is checked first, as a leaf beyond it gives no meaningful answer.
  if (cpu_cpuid(CPUID_EXT_MAX, 0).eax < CPUID_SEV) return false;
  const CpuidRegs r = cpu_cpuid(CPUID_SEV, 0);
  if (!(r.eax & 0x2)) return false;
  snp_evict_after_validate = !(r.ebx & (1u << 31));
  if (eax) *eax = r.eax;
  if (ebx) *ebx = r.ebx;
  return true;
}

// The MSR is read only once CPUID reports SEV; reading an MSR that does not exist faults.
uint64_t sev_read_status() { return sev_cpuid_present() ? cpu_rdmsr(MSR_SEV_STATUS) : 0; }

uint64_t snp_unsupported_features(uint64_t status) {
  return (status & SEV_STATUS_SNP) ? status & SNP_FEATURES_UNSUPPORTED : 0;
}

bool sev_es_negotiate_protocol() {
  const uint64_t response = ghcb_msr_request(GHCB_MSR_SEV_INFO_REQ);
  if ((response & GHCB_MSR_CODE_MASK) != GHCB_MSR_SEV_INFO_RESP) return false;
  // The hypervisor's range must overlap ours, and the highest common version wins: an offer of 1
  // to 3 against a maximum of 2 gives 2.
  const auto highest = uint16_t(response >> 48);
  const auto lowest = uint16_t(response >> 32);
  if (highest < GHCB_PROTOCOL_MIN || lowest > GHCB_PROTOCOL_MAX) return false;
  sev_ghcb_protocol = highest < GHCB_PROTOCOL_MAX ? highest : GHCB_PROTOCOL_MAX;
  return true;
}

// 0 also stands for a protocol too old to ask or an unexpected response.
uint64_t get_hv_features() {
  if (sev_ghcb_protocol < 2) return 0;
  const uint64_t response = ghcb_msr_request(GHCB_MSR_HV_FT_REQ);
  if ((response & GHCB_MSR_CODE_MASK) != GHCB_MSR_HV_FT_RESP) return 0;
  return response >> 12;
}

void snp_register_ghcb_early(uint64_t paddr) {
  const uint64_t pfn = paddr >> 12;
  const uint64_t response = ghcb_msr_request(GHCB_MSR_REG_GPA_REQ | pfn << 12);
  // The hypervisor must echo the same frame number; for 0x12345000 that is 0x12345.
  if ((response & GHCB_MSR_CODE_MASK) != GHCB_MSR_REG_GPA_RESP || response >> 12 != pfn)
    sev_es_terminate(SEV_TERM_SET_BOOT, GHCB_TERM_REGISTER);
}

}  // namespace zorva
