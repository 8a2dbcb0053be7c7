// The SEV side of zorva's CPU seam: a processor with the SEV CPUID leaves and MSRs, and a
// scripted hypervisor (and SVSM) behind VMGEXIT. Each VMGEXIT but a termination takes
// the next step of the script; an exit the script does not expect fails the test. A
// termination request, through the MSR or the GHCB page, ends the guest by throwing
// Terminated with its reason.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kernel/boot/cpu-seam.h"
#include "kernel/boot/ghcb.h"
#include "kernel/boot/snp-pages.h"

namespace zorva::test {

struct Terminated {
  uint32_t set, reason;
  bool via_ghcb;
  uint64_t info2;  // the GHCB termination's sw_exit_info_2
};

// Thrown after a test failure for an exit nobody scripted: the guest cannot go on.
struct UnscriptedExit {};

struct FakeHypervisor {
  using Step = std::function<void(FakeHypervisor &, VmgexitRegs *)>;

  // The processor.
  std::map<std::pair<uint32_t, uint32_t>, CpuidRegs> cpuid;  // by (leaf, subleaf)
  uint64_t sev_status = 0;
  uint64_t ghcb_msr = 0;
  uint64_t svsm_caa_msr = 0;
  uint64_t xss = 0;
  uint64_t cr4 = 0;
  uint64_t xcr0 = 1;
  int rmpadjust_rc = 0;
  std::vector<uint64_t> rmpadjusts;  // page addresses
  PvalidateResult pvalidate_result{0, false};

  // What happened, in order: "pvalidate <addr> 0|1", "exit <ghcb msr value>".
  std::vector<std::string> log;
  std::deque<Step> script;
  unsigned exits = 0;

  static inline FakeHypervisor *current = nullptr;

  // Sets the SEV leaves: highest extended leaf, leaf 0x8000001F (SEV, C-bit position).
  void sev_cpu(uint32_t cbit = 51, uint32_t extra_eax = 0, uint32_t extra_ebx = 0) {
    cpuid[{0x80000000, 0}] = {0x80000021, 0, 0, 0};
    cpuid[{0x8000001f, 0}] = {0x2 | extra_eax, cbit | extra_ebx, 0, 0};
  }

  // The next exit must be an MSR-protocol request equal to request; the hypervisor
  // answers with response.
  void expect_msr(uint64_t request, uint64_t response) {
    script.push_back([request, response](FakeHypervisor &hv, VmgexitRegs *) {
      EXPECT_EQ(hv.ghcb_msr, request) << std::hex << "request 0x" << request;
      hv.ghcb_msr = response;
    });
  }

  // The next exit must be a full GHCB call with this exit code. answer sees a copy of
  // the request and fills the page, whose valid bitmap and result (sw_exit_info_1) start
  // at 0: the hypervisor marks what it returns.
  void expect_ghcb(uint64_t exit_code, std::function<void(ghcb *request, ghcb *reply)> answer) {
    script.push_back([exit_code, answer](FakeHypervisor &hv, VmgexitRegs *) {
      auto *g = reinterpret_cast<ghcb *>(static_cast<uintptr_t>(hv.ghcb_msr));
      ASSERT_EQ(ghcb_get(g, GHCB_SW_EXIT_CODE), exit_code);
      auto request = std::make_unique<ghcb>(*g);
      ghcb_word(g, GHCB_VALID_BITMAP) = 0;
      ghcb_word(g, GHCB_VALID_BITMAP + 8) = 0;
      ghcb_word(g, GHCB_SW_EXIT_INFO_1) = 0;
      answer(request.get(), g);
    });
  }

  // The next exit must be an SVSM call through the MSR protocol; the SVSM takes it (or
  // leaves call_pending at 1) and answers rax_out. inspect sees the call's registers.
  void expect_svsm(uint64_t rax_out, bool take = true, std::function<void(const VmgexitRegs &)> inspect = {}) {
    script.push_back([=](FakeHypervisor &hv, VmgexitRegs *regs) {
      ASSERT_NE(regs, nullptr) << "an SVSM call carries registers";
      EXPECT_EQ(hv.ghcb_msr, GHCB_MSR_VMPL_REQ);
      if (inspect) inspect(*regs);
      auto *ca = reinterpret_cast<svsm_ca *>(static_cast<uintptr_t>(hv.svsm_caa_msr));
      EXPECT_EQ(ca->call_pending, 1);
      if (take) ca->call_pending = 0;
      regs->rax = rax_out;
      hv.ghcb_msr = GHCB_MSR_VMPL_RESP;
    });
  }

  void exit(VmgexitRegs *regs) {
    ++exits;
    log.push_back("exit " + std::to_string(ghcb_msr));
    if ((ghcb_msr & GHCB_MSR_CODE_MASK) == GHCB_MSR_TERM_REQ)
      throw Terminated{uint32_t(ghcb_msr >> 12) & 0xf, uint32_t(ghcb_msr >> 16) & 0xff, false, 0};
    if (ghcb_msr && !(ghcb_msr & GHCB_MSR_CODE_MASK)) {
      auto *g = reinterpret_cast<ghcb *>(static_cast<uintptr_t>(ghcb_msr));
      if (ghcb_get(g, GHCB_SW_EXIT_CODE) == SVM_VMGEXIT_TERM_REQUEST) {
        const uint64_t info = ghcb_get(g, GHCB_SW_EXIT_INFO_1);
        throw Terminated{uint32_t(info & 0xf), uint32_t(info >> 4) & 0xff, true, ghcb_get(g, GHCB_SW_EXIT_INFO_2)};
      }
    }
    if (script.empty()) {
      ADD_FAILURE() << std::hex << "unscripted VMGEXIT, GHCB MSR 0x" << ghcb_msr;
      throw UnscriptedExit{};
    }
    Step step = std::move(script.front());
    script.pop_front();
    step(*this, regs);
  }

  void install() {
    current = this;
    cpu_hooks.cpuid = [](uint32_t leaf, uint32_t subleaf) {
      auto it = current->cpuid.find({leaf, subleaf});
      return it == current->cpuid.end() ? CpuidRegs{} : it->second;
    };
    cpu_hooks.rdmsr = [](uint32_t msr) -> uint64_t {
      switch (msr) {
        case MSR_SEV_GHCB: return current->ghcb_msr;
        case MSR_SEV_STATUS: return current->sev_status;
        case MSR_SVSM_CAA: return current->svsm_caa_msr;
        case MSR_IA32_XSS: return current->xss;
        default: ADD_FAILURE() << std::hex << "RDMSR 0x" << msr; return 0;
      }
    };
    cpu_hooks.wrmsr = [](uint32_t msr, uint64_t value) {
      if (msr == MSR_SEV_GHCB)
        current->ghcb_msr = value;
      else
        ADD_FAILURE() << std::hex << "WRMSR 0x" << msr;
    };
    cpu_hooks.vmgexit = [] { current->exit(nullptr); };
    cpu_hooks.vmgexit_regs = [](VmgexitRegs *regs) { current->exit(regs); };
    cpu_hooks.pvalidate = [](uint64_t vaddr, bool validate) {
      current->log.push_back("pvalidate " + std::to_string(vaddr) + (validate ? " 1" : " 0"));
      return current->pvalidate_result;
    };
    cpu_hooks.rmpadjust = [](uint64_t vaddr, uint64_t attrs) {
      EXPECT_EQ(attrs, 1u) << "target VMPL 1 without permissions";
      current->rmpadjusts.push_back(vaddr);
      return current->rmpadjust_rc;
    };
    cpu_hooks.read_cr4 = [] { return current->cr4; };
    cpu_hooks.xgetbv = [](uint32_t) { return current->xcr0; };
    cpu_hooks.phys_to_ptr = nullptr;  // guest memory is host memory
  }

  // Every scripted step was used.
  void expect_script_done() const { EXPECT_TRUE(script.empty()) << script.size() << " scripted exits left"; }
};

}  // namespace zorva::test
