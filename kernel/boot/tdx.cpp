#include "kernel/boot/tdx.h"

#include "kernel/boot/boot-report.h"
#include "kernel/boot/cpu-features.h"
#include "kernel/boot/memory-ops.h"
#include "kernel/boot/port-io.h"

namespace zorva {

namespace {

constexpr uint32_t kTdxCpuidLeaf = 0x21;
constexpr char kTdxSignature[12] = {'I', 'n', 't', 'e', 'l', 'T', 'D', 'X', ' ', ' ', ' ', ' '};

constexpr uint64_t k4K = uint64_t{1} << 12;
constexpr uint64_t k2M = uint64_t{1} << 21;
constexpr uint64_t k1G = uint64_t{1} << 30;

// The I/O-instruction TDVMCALL for size bytes at port; value is written when out.
uint64_t port_io_call(uint64_t size, uint64_t direction, uint16_t port, uint64_t value, uint64_t *read) {
  tdx_module_args args{};
  args.r11 = TDVMCALL_IO;
  args.r12 = size;
  args.r13 = direction;
  args.r14 = port;
  args.r15 = value;
  const uint64_t status = __tdx_hypercall(&args);
  if (read) *read = args.r11;
  return status;
}

bool page_accept(uint64_t addr, uint64_t level) {
  tdx_module_args args{};
  args.rcx = addr | level;
  return __tdcall(TDG_MEM_PAGE_ACCEPT, &args) == 0;
}

}  // namespace

extern "C" void __tdx_hypercall_failed() { boot_error_halt("TDVMCALL failed. TDX module bug?"); }

bool tdx_cpuid_signature() {
  uint32_t eax, ebx, ecx, edx;
  cpuid_subleaf(kTdxCpuidLeaf, 0, &eax, &ebx, &ecx, &edx);
  const uint32_t sig[3] = {ebx, edx, ecx};
  return memcmp(sig, kTdxSignature, sizeof sig) == 0;
}

uint8_t tdx_port_in8(uint16_t port) {
  uint64_t value = 0;
  if (port_io_call(1, TDVMCALL_IO_IN, port, 0, &value)) return 0xff;
  return uint8_t(value);
}

void tdx_port_out8(uint8_t value, uint16_t port) { (void)port_io_call(1, TDVMCALL_IO_OUT, port, value, nullptr); }

void tdx_port_out16(uint16_t value, uint16_t port) {
  (void)port_io_call(2, TDVMCALL_IO_OUT, port, value, nullptr);
}

void tdx_detect_port_ops() {
  if (!tdx_cpuid_signature()) return;
  port_io_ops.inb = tdx_port_in8;
  port_io_ops.outb = tdx_port_out8;
  port_io_ops.outw = tdx_port_out16;
}

bool tdx_accept_memory(uint64_t start, uint64_t end) {
  while (start < end) {
    const uint64_t len = end - start;
    uint64_t accepted = 0;
    if (!(start & (k1G - 1)) && len >= k1G && page_accept(start, TDX_PAGE_LEVEL_1G))
      accepted = k1G;
    else if (!(start & (k2M - 1)) && len >= k2M && page_accept(start, TDX_PAGE_LEVEL_2M))
      accepted = k2M;
    else if (!(start & (k4K - 1)) && len >= k4K && page_accept(start, TDX_PAGE_LEVEL_4K))
      accepted = k4K;
    if (!accepted) return false;
    start += accepted;
  }
  return true;
}

}  // namespace zorva
