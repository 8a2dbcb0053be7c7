// Full GHCB calls: the request in the page, VMGEXIT, and the check of the answer.
#include "kernel/boot/cpu-seam.h"
#include "kernel/boot/phys-mem.h"
#include "kernel/boot/sev-vc.h"
#include "kernel/boot/sev.h"

namespace zorva {

namespace {

constexpr uint64_t kEventValid = 1u << 31;
constexpr uint64_t kEventErrorCodeValid = 1u << 11;
constexpr uint64_t kEventTypeException = 3;
constexpr uint64_t kVectorUd = 6;
constexpr uint64_t kVectorGp = 13;

}  // namespace

// Exit info 1 holds the verdict in its low 32 bits: 0 is success, 1 asks for an exception
// described in exit info 2. Only #UD and #GP are accepted; any other event is a VMM error. For
// example 0x80000b0d is valid (bit 31), type 3, carries an error code (bit 11) and has vector 13;
// the code itself comes from the upper 32 bits.
es_result verify_exception_info(ghcb *g, es_em_ctxt *ctxt) {
  const uint32_t result = uint32_t(ghcb_get(g, GHCB_SW_EXIT_INFO_1));
  if (result == 0) return ES_OK;
  if (result == 1) {
    const uint64_t event = ghcb_get(g, GHCB_SW_EXIT_INFO_2);
    const uint64_t vector = event & 0xff;
    if ((event & kEventValid) && ((event >> 8) & 7) == kEventTypeException &&
        (vector == kVectorUd || vector == kVectorGp)) {
      ctxt->fi.vector = vector;
      if (event & kEventErrorCodeValid) ctxt->fi.error_code = event >> 32;
      return ES_EXCEPTION;
    }
  }
  return ES_VMM_ERROR;
}

// Callers set the input registers in the page first; this adds the exit fields.
es_result sev_es_ghcb_hv_call(ghcb *g, es_em_ctxt *ctxt, uint64_t exit_code, uint64_t exit_info_1,
                              uint64_t exit_info_2) {
  ghcb_set_version_usage(g, sev_ghcb_protocol, 0);
  ghcb_set(g, GHCB_SW_EXIT_CODE, exit_code);
  ghcb_set(g, GHCB_SW_EXIT_INFO_1, exit_info_1);
  ghcb_set(g, GHCB_SW_EXIT_INFO_2, exit_info_2);
  // ghcb_msr_request writes requests to this same MSR, so the page address is written again for
  // each call.
  cpu_wrmsr(MSR_SEV_GHCB, ptr_to_phys(g));
  cpu_vmgexit();
  return verify_exception_info(g, ctxt);
}

// The callback returns nothing, so a failed call or an answer lacking one of the four registers
// ends the guest.
void snp_cpuid_hv_ghcb(void *context, cpuid_leaf *leaf) {
  auto *c = static_cast<cpuid_ctx *>(context);
  ghcb *g = c->ghcb;
  ghcb_set(g, GHCB_RAX, leaf->fn);
  ghcb_set(g, GHCB_RCX, leaf->subfn);
  ghcb_set(g, GHCB_XCR0, xfeatures_enabled());
  if (sev_es_ghcb_hv_call(g, c->ctxt, SVM_EXIT_CPUID, 0, 0) != ES_OK || !ghcb_valid(g, GHCB_RAX) ||
      !ghcb_valid(g, GHCB_RBX) || !ghcb_valid(g, GHCB_RCX) || !ghcb_valid(g, GHCB_RDX))
    sev_es_terminate(SEV_TERM_SET_BOOT, GHCB_TERM_CPUID_HV);
  leaf->eax = uint32_t(ghcb_get(g, GHCB_RAX));
  leaf->ebx = uint32_t(ghcb_get(g, GHCB_RBX));
  leaf->ecx = uint32_t(ghcb_get(g, GHCB_RCX));
  leaf->edx = uint32_t(ghcb_get(g, GHCB_RDX));
}

}  // namespace zorva
