// The GHCB call layer and the #VC handlers of the 64-bit boot path: stage 1 answers CPUID
// through the MSR protocol before the decompressor runs; stage 2 decodes the faulting
// instruction and emulates CPUID, port I/O, RDTSC and RDTSCP through the boot GHCB page.
#pragma once

#include <cstdint>

#include "kernel/boot/ghcb.h"
#include "kernel/boot/insn.h"
#include "kernel/boot/pt-regs.h"
#include "kernel/boot/snp-cpuid.h"

namespace zorva {

enum es_result { ES_OK = 0, ES_UNSUPPORTED, ES_VMM_ERROR, ES_DECODE_FAILED, ES_EXCEPTION, ES_RETRY };

// The exception the hypervisor asks to inject.
struct es_fault_info {
  uint64_t vector, error_code, cr2;
};

struct es_em_ctxt {
  pt_regs *regs;
  insn insn;
  es_fault_info fi;
};

struct cpuid_ctx {
  zorva::ghcb *ghcb;
  es_em_ctxt *ctxt;
};

es_result sev_es_ghcb_hv_call(ghcb *g, es_em_ctxt *ctxt, uint64_t exit_code, uint64_t exit_info_1,
                              uint64_t exit_info_2);
es_result verify_exception_info(ghcb *g, es_em_ctxt *ctxt);
void snp_cpuid_hv_ghcb(void *context, cpuid_leaf *leaf);
es_result vc_decode_insn(es_em_ctxt *ctxt);
es_result vc_handle_ioio(ghcb *g, es_em_ctxt *ctxt);

extern "C" {
// Called by the #VC entry stubs (idt-entry.S) with the exit code as error code.
void vc_handle_cpuid_no_ghcb(pt_regs *regs, uint64_t exit_code);
void vc_handle_exception(pt_regs *regs, uint64_t exit_code);
void vc_stage1_entry();
void vc_stage2_entry();
}

}  // namespace zorva
