// Page states of an SEV-SNP guest: validation with PVALIDATE or through an SVSM, and
// page-state changes between private and shared through the GHCB MSR protocol. One
// 4 KiB page at a time; every refusal ends the guest.
#pragma once

#include <cstdint>

namespace zorva {

enum psc_op : uint32_t { SNP_PAGE_STATE_PRIVATE = 1, SNP_PAGE_STATE_SHARED = 2 };

// The SVSM calling area (4 KiB).
struct svsm_ca {
  uint8_t call_pending;
  uint8_t mem_available;
  uint8_t rsvd1[6];
  uint8_t svsm_buffer[4096 - 8];
};
static_assert(sizeof(svsm_ca) == 4096);

struct psc_desc {
  psc_op op;
  svsm_ca *ca;
  uint64_t caa_pa;
};

struct svsm_call {
  svsm_ca *caa;
  uint64_t rax, rcx, rdx, r8, r9;
  uint64_t rax_out, rcx_out, rdx_out, r8_out, r9_out;
};

inline constexpr uint64_t SVSM_SUCCESS = 0;
inline constexpr uint64_t SVSM_ERR_INCOMPLETE = 0x80000000;
inline constexpr uint64_t SVSM_ERR_BUSY = 0x80000007;
inline constexpr uint64_t SVSM_CORE_PVALIDATE = 1;  // core protocol 0, call 1

// Bits of one entry of an SVSM validation list.
inline constexpr uint64_t SVSM_PVALIDATE_VALIDATE = 1u << 2;

void svsm_issue_call(svsm_call *call, uint8_t *pending);
int svsm_process_result_codes(const svsm_call *call);
int svsm_call_msr_protocol(svsm_call *call);
void svsm_pvalidate_page(uint64_t paddr, bool validate, svsm_ca *caa, uint64_t caa_pa);

void snp_page_state_change(uint64_t vaddr, uint64_t paddr, const psc_desc &desc);
void snp_set_page_private(uint64_t paddr);
void snp_set_page_shared(uint64_t paddr);
void snp_accept_memory(uint64_t start, uint64_t end);

bool is_sev_snp_guest();
// is_sev_snp_guest has answered true once (zero-initialised data).
extern bool snp_guest_cached;

}  // namespace zorva
