// The #VC handler and the CPUID table over arbitrary input: the faulting instruction's
// bytes, the interrupted registers, the exit code and the hypervisor's answers for the
// stage-2 handler; the firmware's CPUID table, XCR0, XSS and the question for snp_cpuid.
// Whatever comes in, the guest either goes on or ends through the termination request;
// string I/O touches memory only within count x size of RSI or RDI, and the instruction
// pointer moves by at most 15.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "kernel/boot/cpu-seam.h"
#include "kernel/boot/ghcb.h"
#include "kernel/boot/insn.h"
#include "kernel/boot/sev-vc.h"
#include "kernel/boot/sev.h"
#include "kernel/boot/snp-cpuid.h"

namespace {

using namespace zorva;

struct Ended {};

struct Input {
  const uint8_t *p;
  size_t n;
  template <class T>
  T take() {
    T v{};
    const size_t k = n < sizeof v ? n : sizeof v;
    std::memcpy(&v, p, k);
    p += k;
    n -= k;
    return v;
  }
};

Input answers{nullptr, 0};
uint64_t ghcb_msr;

void install() {
  cpu_hooks = {};
  cpu_hooks.halt = [] { throw Ended{}; };
  cpu_hooks.rdmsr = [](uint32_t msr) -> uint64_t { return msr == MSR_SEV_GHCB ? ghcb_msr : answers.take<uint64_t>(); };
  cpu_hooks.wrmsr = [](uint32_t msr, uint64_t v) {
    if (msr == MSR_SEV_GHCB) ghcb_msr = v;
  };
  cpu_hooks.cpuid = [](uint32_t, uint32_t) { return answers.take<CpuidRegs>(); };
  cpu_hooks.read_cr4 = [] { return answers.take<uint64_t>(); };
  cpu_hooks.xgetbv = [](uint32_t) { return answers.take<uint64_t>(); };
  // The hypervisor: a termination ends the guest; any other exit gets arbitrary valid
  // bits, registers and result, and an MSR-protocol answer.
  cpu_hooks.vmgexit = [] {
    if ((ghcb_msr & 0xfff) == GHCB_MSR_TERM_REQ) throw Ended{};
    if (ghcb_msr == reinterpret_cast<uintptr_t>(&sev_ghcb_page)) {
      ghcb *g = &sev_ghcb_page;
      if (ghcb_get(g, GHCB_SW_EXIT_CODE) == SVM_VMGEXIT_TERM_REQUEST) throw Ended{};
      for (uint32_t off : {uint32_t(GHCB_VALID_BITMAP), GHCB_VALID_BITMAP + 8, uint32_t(GHCB_SW_EXIT_INFO_1),
                           uint32_t(GHCB_SW_EXIT_INFO_2), uint32_t(GHCB_RAX), uint32_t(GHCB_RBX),
                           uint32_t(GHCB_RCX), uint32_t(GHCB_RDX)})
        ghcb_word(g, off) = answers.take<uint64_t>();
      if (answers.take<uint8_t>() & 1) ghcb_word(g, GHCB_SW_EXIT_INFO_1) = 0;  // mostly success
      return;
    }
    ghcb_msr = answers.take<uint64_t>();
  };
}

// Guest memory around RSI/RDI: one shared buffer of 4-byte elements either way.
alignas(16) uint8_t memory[3 * GHCB_SHARED_BUFFER_SIZE * 4];

void fuzz_vc(Input in) {
  static bool tables = false;
  if (!tables) insn_tables_init(), tables = true;
  uint8_t code[32];
  std::memset(code, 0x90, sizeof code);
  for (unsigned i = 0; i < 15; ++i) code[i] = in.take<uint8_t>();
  pt_regs regs{};
  regs.ax = in.take<uint64_t>();
  regs.cx = in.take<uint16_t>();  // a REP count the memory above can hold
  regs.dx = in.take<uint64_t>();
  regs.flags = in.take<uint64_t>();
  regs.ip = reinterpret_cast<uintptr_t>(code);
  regs.si = regs.di = reinterpret_cast<uintptr_t>(memory + sizeof memory / 2);
  const uint64_t exit_code = in.take<uint8_t>();
  sev_status = in.take<uint8_t>() & 0x3f ? 0x3 : 0x803;
  sev_ghcb_protocol = 2;
  sev_ghcb = &sev_ghcb_page;
  std::memset(&snp_cpuid_copy, 0, sizeof snp_cpuid_copy);
  answers = in;
  try {
    vc_handle_exception(&regs, exit_code);
    if (regs.ip - reinterpret_cast<uintptr_t>(code) > 15) std::abort();
  } catch (const Ended &) {
  }
  const uint64_t limit = GHCB_SHARED_BUFFER_SIZE * 4;
  const uint64_t middle = reinterpret_cast<uintptr_t>(memory + sizeof memory / 2);
  if (regs.si - middle + limit > 2 * limit || regs.di - middle + limit > 2 * limit) std::abort();
}

void fuzz_cpuid(Input in) {
  std::memset(&snp_cpuid_copy, 0, sizeof snp_cpuid_copy);
  snp_cpuid_copy.count = in.take<uint8_t>() % (SNP_CPUID_COUNT_MAX + 1);
  for (uint32_t i = 0; i < snp_cpuid_copy.count; ++i) snp_cpuid_copy.fn[i] = in.take<snp_cpuid_fn>();
  snp_cpuid_std_max = in.take<uint32_t>();
  snp_cpuid_hyp_max = in.take<uint32_t>();
  snp_cpuid_ext_max = in.take<uint32_t>();
  cpuid_leaf leaf{in.take<uint32_t>(), in.take<uint32_t>(), 0, 0, 0, 0};
  answers = in;
  try {
    const int r = snp_cpuid(snp_cpuid_msr_callback, nullptr, &leaf);
    if (r != 0 && r != -95 && r != -22) std::abort();
  } catch (const Ended &) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  install();
  Input in{data + 1, size - 1};
  if (data[0] & 1)
    fuzz_vc(in);
  else
    fuzz_cpuid(in);
  return 0;
}
