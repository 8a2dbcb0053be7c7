// Intel TDX guest support: the TDCALL wrappers (tdcall.S), port I/O through TDVMCALL, the
// detection that installs it, and memory acceptance with TDG.MEM.PAGE.ACCEPT.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zorva {

// The registers handed to TDCALL and, by the wrappers that return them, read back.
struct tdx_module_args {
  uint64_t rcx, rdx, r8, r9, r10, r11, r12, r13, r14, r15, rbx, rdi, rsi;
};
// tdcall.S addresses the record by these offsets.
static_assert(offsetof(tdx_module_args, rcx) == 0 && offsetof(tdx_module_args, r10) == 32 &&
              offsetof(tdx_module_args, r12) == 48 && offsetof(tdx_module_args, rbx) == 80 &&
              offsetof(tdx_module_args, rsi) == 96 && sizeof(tdx_module_args) == 104);

// TDCALL leaves.
inline constexpr uint64_t TDG_VP_VMCALL = 0;
inline constexpr uint64_t TDG_MEM_PAGE_ACCEPT = 6;

// TDG.VP.VMCALL: the exposed-register mask, the I/O-instruction subfunction (R11) and
// its direction (R13).
inline constexpr uint64_t TDVMCALL_EXPOSE_REGS = 0xffcc;
inline constexpr uint64_t TDVMCALL_IO = 30;
inline constexpr uint64_t TDVMCALL_IO_IN = 0;
inline constexpr uint64_t TDVMCALL_IO_OUT = 1;

// Page-accept levels (bits 2:0 of RCX beside the address).
inline constexpr uint64_t TDX_PAGE_LEVEL_4K = 0;
inline constexpr uint64_t TDX_PAGE_LEVEL_2M = 1;
inline constexpr uint64_t TDX_PAGE_LEVEL_1G = 2;

// Leaf in RAX; RCX, RDX, R8-R11 from args; returns RAX (0: the module accepted the call).
extern "C" uint64_t __tdcall(uint64_t leaf, tdx_module_args *args);
// The same, storing RCX, RDX, R8-R11 back into args.
extern "C" uint64_t __tdcall_ret(uint64_t leaf, tdx_module_args *args);
// All thirteen registers in and back out.
extern "C" uint64_t __tdcall_saved_ret(uint64_t leaf, tdx_module_args *args);
// TDG.VP.VMCALL with args (rcx set to the exposed-register mask); returns r10, the VMM's
// status. A non-zero RAX (the TDX module refused the call) is fatal.
extern "C" uint64_t __tdx_hypercall(tdx_module_args *args);
// The fatal error of a refused TDVMCALL; never returns.
extern "C" [[noreturn]] void __tdx_hypercall_failed();

// CPUID leaf 0x21 subleaf 0 names the TDX module: "IntelTDX    " in EBX, EDX, ECX.
bool tdx_cpuid_signature();

// Port I/O through TDVMCALL. A read the VMM fails gives 0xff; a failed write is ignored.
uint8_t tdx_port_in8(uint16_t port);
void tdx_port_out8(uint8_t value, uint16_t port);
void tdx_port_out16(uint16_t value, uint16_t port);

// In a TDX guest, replaces all three port_io_ops entries with the operations above.
void tdx_detect_port_ops();

// Accepts [start, end) in the largest pages the module takes: 1 GiB, 2 MiB, then 4 KiB.
// False when some page cannot be accepted at any size (a tail shorter than 4 KiB included).
bool tdx_accept_memory(uint64_t start, uint64_t end);

}  // namespace zorva
