// The #VC handlers of the 64-bit boot path.
#include "kernel/boot/sev-vc.h"

#include "kernel/boot/cpu-features.h"
#include "kernel/boot/cpu-seam.h"
#include "kernel/boot/memory-ops.h"
#include "kernel/boot/sev.h"

namespace zorva {

namespace {

[[noreturn]] void vc_terminate() { sev_es_terminate(SEV_TERM_SET_GEN, GHCB_SEV_ES_GEN_REQ); }

// Takes the instruction pointer as a physical address, which relies on the boot path's identity
// mapping.
void copy_from_ip(uint8_t *buf, uint64_t ip, size_t len) {
  memcpy(buf, const_cast<const uint8_t *>(phys_to_ptr(ip)), len);
}

// The answers to leaves 0x80000000 and 0x8000001F must keep the guest an SEV guest.
bool sev_leaves_plausible(uint32_t fn, uint32_t eax) {
  if (fn == CPUID_EXT_MAX && eax < CPUID_SEV) return false;
  if (fn == CPUID_SEV && !(eax & 0x2)) return false;
  return true;
}

bool opcode_is(const insn &in, uint8_t b0, uint8_t b1) {
  return in.opcode.nbytes == 2 && in.opcode.bytes[0] == b0 && in.opcode.bytes[1] == b1;
}

// Asks snp_cpuid first, with snp_cpuid_hv_ghcb as its way to the hypervisor. Only -95 leads to the
// direct GHCB call below; any other error is reported as a VMM error.
es_result vc_handle_cpuid(ghcb *g, es_em_ctxt *ctxt) {
  pt_regs *regs = ctxt->regs;
  cpuid_leaf leaf{uint32_t(regs->ax), uint32_t(regs->cx), 0, 0, 0, 0};
  cpuid_ctx context{g, ctxt};
  const int r = snp_cpuid(snp_cpuid_hv_ghcb, &context, &leaf);
  if (r == 0) {
    regs->ax = leaf.eax;
    regs->bx = leaf.ebx;
    regs->cx = leaf.ecx;
    regs->dx = leaf.edx;
    return ES_OK;
  }
  if (r != -95) return ES_VMM_ERROR;

  // No CPUID table: the hypervisor answers.
  ghcb_set(g, GHCB_RAX, regs->ax);
  ghcb_set(g, GHCB_RCX, regs->cx);
  ghcb_set(g, GHCB_XCR0, xfeatures_enabled());
  // The save-area size in leaf 0xd, subleaf 1 depends on XSS, so the hypervisor needs it for that
  // one query.
  if (cpu_has_flag(kFeatureShstk) && regs->ax == 0xd && regs->cx == 1)
    ghcb_set(g, GHCB_XSS, cpu_rdmsr(MSR_IA32_XSS));
  const es_result res = sev_es_ghcb_hv_call(g, ctxt, SVM_EXIT_CPUID, 0, 0);
  if (res != ES_OK) return res;
  if (!ghcb_valid(g, GHCB_RAX) || !ghcb_valid(g, GHCB_RBX) || !ghcb_valid(g, GHCB_RCX) || !ghcb_valid(g, GHCB_RDX))
    return ES_VMM_ERROR;
  regs->ax = ghcb_get(g, GHCB_RAX);
  regs->bx = ghcb_get(g, GHCB_RBX);
  regs->cx = ghcb_get(g, GHCB_RCX);
  regs->dx = ghcb_get(g, GHCB_RDX);
  return ES_OK;
}

es_result vc_handle_rdtsc(ghcb *g, es_em_ctxt *ctxt, uint64_t exit_code) {
  const bool rdtscp = exit_code == SVM_EXIT_RDTSCP;
  // With Secure TSC the hypervisor's time is not to be trusted.
  if (sev_status & SEV_STATUS_SECURE_TSC) vc_terminate();
  const es_result res = sev_es_ghcb_hv_call(g, ctxt, exit_code, 0, 0);
  if (res != ES_OK) return res;
  // RDTSCP also returns a value in RCX, so that register must be valid too, but for RDTSCP alone.
  if (!ghcb_valid(g, GHCB_RAX) || !ghcb_valid(g, GHCB_RDX) || (rdtscp && !ghcb_valid(g, GHCB_RCX)))
    return ES_VMM_ERROR;
  ctxt->regs->ax = ghcb_get(g, GHCB_RAX);
  ctxt->regs->dx = ghcb_get(g, GHCB_RDX);
  if (rdtscp) ctxt->regs->cx = ghcb_get(g, GHCB_RCX);
  return ES_OK;
}

}  // namespace

es_result vc_decode_insn(es_em_ctxt *ctxt) {
  uint8_t buf[INSN_MAX_LENGTH];
  // Copies the longest possible instruction, as the real length is known only after decoding.
  // vc_handle_exception later uses that length to step over it.
  copy_from_ip(buf, ctxt->regs->ip, sizeof buf);
  return insn_decode(&ctxt->insn, buf, sizeof buf, INSN_MODE_64) == 0 ? ES_OK : ES_DECODE_FAILED;
}

void vc_handle_cpuid_no_ghcb(pt_regs *regs, uint64_t exit_code) {
  uint8_t bytes[2];
  copy_from_ip(bytes, regs->ip, sizeof bytes);
  // The bytes in memory must be CPUID itself (0f a2), whatever the exit code says. Because a
  // prefixed form is refused, the fixed step of 2 at the end is right.
  if (bytes[0] != 0x0f || bytes[1] != 0xa2 || exit_code != SVM_EXIT_CPUID) vc_terminate();

  cpuid_leaf leaf{uint32_t(regs->ax), uint32_t(regs->cx), 0, 0, 0, 0};
  const int r = snp_cpuid(snp_cpuid_msr_callback, nullptr, &leaf);
  if (r == -95) {
    if (ghcb_msr_cpuid(&leaf)) vc_terminate();
  } else if (r) {
    vc_terminate();
  }
  regs->ax = leaf.eax;
  regs->bx = leaf.ebx;
  regs->cx = leaf.ecx;
  regs->dx = leaf.edx;
  // Applies to answers from the table and from the MSR protocol alike.
  if (!sev_leaves_plausible(leaf.fn, leaf.eax)) vc_terminate();
  regs->ip += 2;
}

void vc_handle_exception(pt_regs *regs, uint64_t exit_code) {
  // The GHCB page is set up by the first exception that needs it and reused by later ones.
  if (!sev_ghcb && !sev_boot_ghcb_setup()) vc_terminate();
  ghcb *g = sev_ghcb;
  // Must come before the handlers, which put their own request fields into the page.
  ghcb_invalidate(g);
  es_em_ctxt ctxt;
  memset(&ctxt, 0, sizeof ctxt);
  ctxt.regs = regs;

  // Exceptions the hypervisor intercepted are never emulated.
  if (exit_code >= SVM_EXIT_EXCP_BASE && exit_code <= SVM_EXIT_LAST_EXCP) vc_terminate();
  if (vc_decode_insn(&ctxt) != ES_OK) vc_terminate();

  es_result result;
  // Each exit code must match the decoded instruction, or emulation would change registers and
  // skip bytes for the wrong one. For port I/O, vc_handle_ioio makes that check itself.
  switch (exit_code) {
    case SVM_EXIT_CPUID:
      if (!opcode_is(ctxt.insn, 0x0f, 0xa2)) vc_terminate();
      result = vc_handle_cpuid(g, &ctxt);
      break;
    case SVM_EXIT_RDTSC:
      if (!opcode_is(ctxt.insn, 0x0f, 0x31)) vc_terminate();
      result = vc_handle_rdtsc(g, &ctxt, exit_code);
      break;
    case SVM_EXIT_RDTSCP:
      // 0f 01 is shared by several instructions; the ModRM byte f9 picks out RDTSCP.
      if (!opcode_is(ctxt.insn, 0x0f, 0x01) || ctxt.insn.modrm.bytes[0] != 0xf9) vc_terminate();
      result = vc_handle_rdtsc(g, &ctxt, exit_code);
      break;
    case SVM_EXIT_IOIO:
      result = vc_handle_ioio(g, &ctxt);
      break;
    default:
      vc_terminate();
  }

  // Success steps over the instruction and ES_RETRY runs it again. Everything else ends the guest,
  // including ES_EXCEPTION, as the exception is not injected here.
  if (result == ES_OK)
    regs->ip += ctxt.insn.length;
  else if (result != ES_RETRY)
    vc_terminate();
}

}  // namespace zorva
