#include "kernel/boot/snp-pages.h"

#include <cstddef>

#include "kernel/boot/cpu-seam.h"
#include "kernel/boot/sev.h"

namespace zorva {

bool snp_guest_cached;

namespace {

constexpr uint64_t kPageSize = 4096;

[[noreturn]] void validation_failed() { sev_es_terminate(SEV_TERM_SET_BOOT, GHCB_TERM_PVALIDATE); }

void pvalidate_page(uint64_t vaddr, uint64_t paddr, bool validate, const psc_desc &desc) {
  if (svsm_vmpl) {
    svsm_pvalidate_page(paddr, validate, desc.ca, desc.caa_pa);
    return;
  }
  const PvalidateResult r = cpu_pvalidate(vaddr, validate);
  if (r.rc || r.no_update) validation_failed();
}

psc_desc boot_psc_desc(psc_op op) {
  // The calling area is identity-mapped: its physical address serves as its pointer.
  auto *ca = reinterpret_cast<svsm_ca *>(const_cast<uint8_t *>(phys_to_ptr(svsm_caa_phys)));
  return {op, ca, svsm_caa_phys};
}

}  // namespace

void svsm_issue_call(svsm_call *call, uint8_t *pending) {
  VmgexitRegs regs{call->rax, call->rcx, call->rdx, call->r8, call->r9};
  volatile uint8_t *call_pending = &call->caa->call_pending;
  *call_pending = 1;
  cpu_vmgexit_regs(&regs);
  *pending = __atomic_exchange_n(const_cast<uint8_t *>(call_pending), *pending, __ATOMIC_SEQ_CST);
  call->rax_out = regs.rax;
  call->rcx_out = regs.rcx;
  call->rdx_out = regs.rdx;
  call->r8_out = regs.r8;
  call->r9_out = regs.r9;
}

int svsm_process_result_codes(const svsm_call *call) {
  if (call->rax_out == SVSM_SUCCESS) return 0;
  if (call->rax_out == SVSM_ERR_INCOMPLETE || call->rax_out == SVSM_ERR_BUSY) return -11;
  return -22;
}

int svsm_call_msr_protocol(svsm_call *call) {
  const uint64_t saved = cpu_rdmsr(MSR_SEV_GHCB);
  cpu_wrmsr(MSR_SEV_GHCB, GHCB_MSR_VMPL_REQ);
  uint8_t pending = 0;
  svsm_issue_call(call, &pending);
  const uint64_t response = cpu_rdmsr(MSR_SEV_GHCB);
  cpu_wrmsr(MSR_SEV_GHCB, saved);
  if (pending) return -22;  // the SVSM did not take the call
  if ((response & ~uint64_t{0xfffff000}) != GHCB_MSR_VMPL_RESP) return -22;
  return svsm_process_result_codes(call);
}

void svsm_pvalidate_page(uint64_t paddr, bool validate, svsm_ca *caa, uint64_t caa_pa) {
  const uint64_t flags = cpu_irq_save();
  volatile uint8_t *buffer = caa->svsm_buffer;
  const uint64_t entry = (paddr & ~(kPageSize - 1)) | (validate ? SVSM_PVALIDATE_VALIDATE : 0);
  // num_entries 1, cur_index 0, then the one entry.
  for (unsigned i = 0; i < 8; ++i) buffer[i] = i == 0 ? 1 : 0;
  for (unsigned i = 0; i < 8; ++i) buffer[8 + i] = uint8_t(entry >> (8 * i));

  svsm_call call{};
  call.caa = caa;
  call.rax = SVSM_CORE_PVALIDATE;
  call.rcx = caa_pa + offsetof(svsm_ca, svsm_buffer);
  int r;
  do r = svsm_call_msr_protocol(&call);
  while (r == -11);
  if (r) validation_failed();
  cpu_irq_restore(flags);
}

void snp_page_state_change(uint64_t vaddr, uint64_t paddr, const psc_desc &desc) {
  if (desc.op == SNP_PAGE_STATE_SHARED) pvalidate_page(vaddr, paddr, false, desc);

  const uint64_t saved = cpu_rdmsr(MSR_SEV_GHCB);
  const uint64_t request = GHCB_MSR_PSC_REQ | (paddr & 0x000ffffffffff000ull) | uint64_t{desc.op & 0xf} << 52;
  const uint64_t response = ghcb_msr_request(request);
  if ((response & GHCB_MSR_CODE_MASK) != GHCB_MSR_PSC_RESP || response >> 32)
    sev_es_terminate(SEV_TERM_SET_BOOT, GHCB_TERM_PSC);
  cpu_wrmsr(MSR_SEV_GHCB, saved);

  if (desc.op == SNP_PAGE_STATE_PRIVATE) {
    pvalidate_page(vaddr, paddr, true, desc);
    if (snp_evict_after_validate) {
      // Touching the page evicts what the caches held of it before validation.
      const volatile uint8_t *page = phys_to_ptr(vaddr);
      (void)page[0];
      (void)page[kPageSize - 1];
    }
  }
}

void snp_set_page_private(uint64_t paddr) {
  if (sev_status & SEV_STATUS_SNP) snp_page_state_change(paddr, paddr, boot_psc_desc(SNP_PAGE_STATE_PRIVATE));
}

void snp_set_page_shared(uint64_t paddr) {
  if (sev_status & SEV_STATUS_SNP) snp_page_state_change(paddr, paddr, boot_psc_desc(SNP_PAGE_STATE_SHARED));
}

void snp_accept_memory(uint64_t start, uint64_t end) {
  const psc_desc desc = boot_psc_desc(SNP_PAGE_STATE_PRIVATE);
  for (uint64_t page = start; page < end; page += kPageSize) snp_page_state_change(page, page, desc);
}

bool is_sev_snp_guest() {
  if (snp_guest_cached) return true;
  uint32_t eax = 0;
  if (!sev_cpuid_present(&eax)) return false;
  if (!(cpu_rdmsr(MSR_SEV_STATUS) & SEV_STATUS_SNP)) return false;
  snp_guest_cached = true;
  if (!svsm_vmpl && (eax & (1u << 28))) {
    svsm_caa_phys = cpu_rdmsr(MSR_SVSM_CAA);
    svsm_vmpl = 0xff;
  }
  return true;
}

}  // namespace zorva
