// The confidential guest the EFI stub's fuzz targets run in: CPUID names a TDX module that
// accepts every page, and a fatal error's halt ends the input (a Halted exception), as
// does a region so large that accepting it would take more than a budget of calls.
#pragma once

#include <cstring>

#include "kernel/boot/accept-memory.h"
#include "kernel/boot/cpu-seam.h"

namespace fuzz {

struct Halted {};

// Page accepts as (address, bytes), when a target wants to see them.
inline void (*on_page_accept)(uint64_t addr, uint64_t size) = nullptr;
inline unsigned tdcall_budget = 0;

inline void tdx_platform_install() {
  zorva::cpu_hooks = {};
  zorva::cpu_hooks.cpuid = [](uint32_t leaf, uint32_t) {
    zorva::CpuidRegs r{};
    if (leaf == 0x21) {
      std::memcpy(&r.ebx, "Inte", 4);
      std::memcpy(&r.edx, "lTDX", 4);
      std::memcpy(&r.ecx, "    ", 4);
    }
    return r;
  };
  tdcall_budget = 1 << 16;
  zorva::cpu_hooks.tdcall = [](zorva::TdcallRegs *r) {
    if (!tdcall_budget) {
      r->rax = ~uint64_t{0};  // refused: the acceptance fails and halts
      return;
    }
    tdcall_budget--;
    if (r->rax == 6 && on_page_accept) on_page_accept(r->rcx & ~uint64_t{0xfff}, uint64_t{4096} << (9 * (r->rcx & 7)));
    r->rax = 0;
  };
  zorva::cpu_hooks.halt = [] { throw Halted{}; };
  zorva::unaccepted_table = nullptr;
  zorva::accept_platform_known = zorva::accept_platform_tdx = false;
}

}  // namespace fuzz
