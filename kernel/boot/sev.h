// SEV, SEV-ES and SEV-SNP guests: the guest's status, the GHCB MSR protocol, the start-up
// both boot paths run, the SEV-SNP feature check and the boot GHCB page.
#pragma once

#include <cstdint>

#include "kernel/boot/ghcb.h"
#include "kernel/boot/snp-cpuid.h"
#include "kernel/include/boot-params.h"

namespace zorva {

// SEV status MSR bits.
inline constexpr uint64_t SEV_STATUS_SEV = 1u << 0;
inline constexpr uint64_t SEV_STATUS_SEV_ES = 1u << 1;
inline constexpr uint64_t SEV_STATUS_SNP = 1u << 2;
inline constexpr uint64_t SEV_STATUS_SECURE_TSC = 1u << 11;
// Every bit but 0, 1, 2, 7, 8, 9, 11, 14, 17, 18 and 23.
inline constexpr uint64_t SNP_FEATURES_UNSUPPORTED = 0xffffffffff79b478ull;

// In initialised data: written before the image moves itself. sev_status is also written
// by the 32-bit start (assembly), hence its C name.
extern "C" uint64_t sev_status;  // the SEV status MSR (1 from the 32-bit start's C-bit search)
extern uint16_t sev_ghcb_protocol;
extern uint8_t svsm_vmpl;  // 0: no SVSM; 0xff: an SVSM whose VMPL was not learned
extern uint64_t svsm_caa_phys;
extern bool snp_evict_after_validate;

// The boot GHCB page (zero-initialised data) and the pointer to it while it is set up.
// Hidden: its address is compared in place, and only a local symbol gives that without
// a GOT entry.
extern ghcb sev_ghcb_page __attribute__((visibility("hidden")));
extern ghcb *sev_ghcb;

// Ends the guest: the termination request with (set, reason), then halts for good.
[[noreturn]] void sev_es_terminate(uint32_t set, uint32_t reason);

// One request of the GHCB MSR protocol: write it, VMGEXIT, read the response.
uint64_t ghcb_msr_request(uint64_t request);

// CPUID 0x80000000 and 0x8000001F: whether the processor offers SEV. Records
// snp_evict_after_validate; *ebx, when given, receives leaf 0x8000001F's EBX (and *eax
// its EAX).
bool sev_cpuid_present(uint32_t *eax = nullptr, uint32_t *ebx = nullptr);

// 0 without SEV, else the SEV status MSR (not stored).
uint64_t sev_read_status();
uint64_t snp_unsupported_features(uint64_t status);

bool sev_es_negotiate_protocol();
uint64_t get_hv_features();
bool sev_es_check_cpu_features();
void snp_register_ghcb_early(uint64_t paddr);

// The confidential-guest start-up; bp may be null.
void sev_guest_enable(boot_params *bp);
void snp_check_features();

// The identity maps of an SEV-SNP guest keep its blob and CPUID page, and the encryption
// bit must work in new tables before they are loaded (both halt when it does not).
void sev_prepare_identity_maps(uint64_t *table);
uint64_t *sev_verify_cbit(uint64_t *table);
extern "C" volatile uint64_t sev_cbit_check_word;  // also the 32-bit start's

bool sev_boot_ghcb_setup();
void sev_boot_ghcb_shutdown();
bool is_boot_ghcb_page(uint64_t addr);

// Confidential-computing blob the firmware leaves for an SEV-SNP guest.
struct cc_blob_sev_info {
  uint32_t magic;  // "AMDE"
  uint16_t version;
  uint16_t reserved;
  uint64_t secrets_phys;
  uint32_t secrets_len;
  uint32_t rsvd1;
  uint64_t cpuid_phys;
  uint32_t cpuid_len;
  uint32_t rsvd2;
};
static_assert(sizeof(cc_blob_sev_info) == 40);
inline constexpr uint32_t CC_BLOB_SEV_HDR_MAGIC = 0x45444d41;  // "AMDE" in memory order

// Fields of the SEV-SNP secrets page.
inline constexpr uint64_t SNP_SECRETS_SVSM_SIZE = 0x148;
inline constexpr uint64_t SNP_SECRETS_SVSM_CAA = 0x150;
inline constexpr uint64_t SNP_SECRETS_SVSM_GUEST_VMPL = 0x15c;

}  // namespace zorva
