// zorva's fake TDX module: answers the TDCALLs of the boot path's wrappers (tdcall.S,
// through cpu_hooks.tdcall) as the module and a VMM behind it would, and records every call
// with the registers it was given. Page accepts are kept as the pages they accepted;
// TDVMCALL port I/O is carried out by the "VMM" on the ports behind cpu_hooks.inb, outb
// and outw (a fake machine's, when one is installed first). Registers a call returns but
// that carry no result are overwritten with junk, so code that reads them shows up.
#pragma once

#include <cstdint>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "kernel/boot/cpu-seam.h"

namespace zorva::test {

struct FakeTdxModule {
  static constexpr uint64_t kOperandInvalid = 0xc000010000000000;  // the module's refusal
  static constexpr uint64_t kJunk = 0x5a5a5a5a5a5a5a5a;

  std::vector<TdcallRegs> calls;  // every TDCALL, registers as the module saw them

  // TDG.MEM.PAGE.ACCEPT: the levels (0 4 KiB, 1 2 MiB, 2 1 GiB) that are refused; accepted
  // pages as (address, bytes) in call order.
  std::set<uint64_t> refused_levels;
  std::vector<std::pair<uint64_t, uint64_t>> accepted;

  // TDG.VP.VMCALL: a module that refuses the call itself (RAX), and the VMM's status (R10).
  uint64_t vmcall_rax = 0;
  uint64_t vmm_status = 0;

  static FakeTdxModule *current;

  void install() {
    current = this;
    cpu_hooks.tdcall = [](TdcallRegs *r) { current->call(r); };
  }

  // CPUID leaf 0x21 as a trust domain sees it, from its 12-byte text ("IntelTDX    ").
  static CpuidRegs leaf_0x21(const char (&text)[13] = "IntelTDX    ") {
    uint32_t w[3];
    std::memcpy(w, text, 12);
    return {0, w[0], w[2], w[1]};
  }

  void call(TdcallRegs *r) {
    calls.push_back(*r);
    switch (r->rax) {
      case 0: vmcall(r); break;
      case 6: page_accept(r); break;
      default: r->rax = kOperandInvalid; break;
    }
  }

  void page_accept(TdcallRegs *r) {
    const uint64_t level = r->rcx & 7;
    const uint64_t size = uint64_t{4096} << (9 * level);
    if (level > 2 || refused_levels.count(level) || (r->rcx & ~uint64_t{7} & (size - 1))) {
      r->rax = kOperandInvalid;
      return;
    }
    accepted.emplace_back(r->rcx & ~uint64_t{0xfff}, size);
    r->rax = 0;
  }

  void vmcall(TdcallRegs *r) {
    if (vmcall_rax) {
      r->rax = vmcall_rax;
      return;
    }
    r->rax = 0;
    const bool io = r->r10 == 0 && r->r11 == 30;
    const uint64_t size = r->r12, out = r->r13, port = r->r14, value = r->r15;
    // The exposed registers come back holding whatever the VMM left in them.
    r->rdx = r->rbx = r->rsi = r->rdi = r->r8 = r->r9 = kJunk;
    r->r12 = r->r13 = r->r14 = r->r15 = kJunk;
    r->r10 = vmm_status;
    r->r11 = kJunk;
    if (!io || vmm_status) return;
    if (!out)
      r->r11 = (kJunk & ~uint64_t{0xff}) | cpu_inb(uint16_t(port));
    else if (size == 2)
      cpu_outw(uint16_t(value), uint16_t(port));
    else
      cpu_outb(uint8_t(value), uint16_t(port));
  }

  // The accepted pages joined into contiguous ranges [start, end).
  std::vector<std::pair<uint64_t, uint64_t>> accepted_ranges() const {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    for (auto [addr, size] : accepted) {
      if (!out.empty() && out.back().second == addr)
        out.back().second += size;
      else
        out.emplace_back(addr, addr + size);
    }
    return out;
  }
};

inline FakeTdxModule *FakeTdxModule::current = nullptr;

}  // namespace zorva::test
