// The register record the boot exception entries build on the stack, lowest address
// first; handlers may change it, and the entry restores from it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zorva {

struct pt_regs {
  uint64_t r15, r14, r13, r12, bp, bx, r11, r10, r9, r8, ax, cx, dx, si, di;
  uint64_t orig_ax;  // the error code (0 for an NMI)
  // The processor's interrupt frame.
  uint64_t ip, cs, flags, sp, ss;
};
static_assert(sizeof(pt_regs) == 21 * 8);
static_assert(offsetof(pt_regs, orig_ax) == 15 * 8);
static_assert(offsetof(pt_regs, ip) == 16 * 8);

}  // namespace zorva
