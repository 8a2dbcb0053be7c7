// The SEV guest's state. Everything but the GHCB page lies in initialised data: the
// 64-bit head writes it before the image moves itself, and the relocated head's clearing
// of the zero-initialised data must leave it alone.
#include "kernel/boot/sev.h"

namespace zorva {

extern "C" {
[[gnu::section(".data")]] uint64_t sev_status = 0;
}
[[gnu::section(".data")]] uint16_t sev_ghcb_protocol = 0;
[[gnu::section(".data")]] uint8_t svsm_vmpl = 0;
[[gnu::section(".data")]] uint64_t svsm_caa_phys = 0;
[[gnu::section(".data")]] bool snp_evict_after_validate = false;
[[gnu::section(".data")]] uint32_t snp_cpuid_std_max = 0;
[[gnu::section(".data")]] uint32_t snp_cpuid_hyp_max = 0;
[[gnu::section(".data")]] uint32_t snp_cpuid_ext_max = 0;
[[gnu::section(".data")]] snp_cpuid_table snp_cpuid_copy = {};
[[gnu::section(".data")]] ghcb *sev_ghcb = nullptr;

ghcb sev_ghcb_page;

}  // namespace zorva
