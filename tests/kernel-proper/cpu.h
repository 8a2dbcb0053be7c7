// Processor access of the test kernel proper: ports, control registers, MSRs.
#pragma once

#include <cstdint>

namespace kp {

inline void outb(uint16_t port, uint8_t v) {
  asm volatile("outb %0, %1" : : "a"(v), "Nd"(port));
}

inline uint8_t inb(uint16_t port) {
  uint8_t v;
  asm volatile("inb %1, %0" : "=a"(v) : "Nd"(port));
  return v;
}

inline void outl(uint16_t port, uint32_t v) {
  asm volatile("outl %0, %1" : : "a"(v), "Nd"(port));
}

inline uint32_t inl(uint16_t port) {
  uint32_t v;
  asm volatile("inl %1, %0" : "=a"(v) : "Nd"(port));
  return v;
}

[[noreturn]] inline void halt_forever() {
  for (;;) asm volatile("cli; hlt");
}

inline uint64_t read_cr0() {
  uint64_t v;
  asm volatile("mov %%cr0, %0" : "=r"(v));
  return v;
}

inline uint64_t read_cr3() {
  uint64_t v;
  asm volatile("mov %%cr3, %0" : "=r"(v));
  return v;
}

inline uint64_t read_cr4() {
  uint64_t v;
  asm volatile("mov %%cr4, %0" : "=r"(v));
  return v;
}

inline uint64_t rdmsr(uint32_t msr) {
  uint32_t lo, hi;
  asm volatile("rdmsr" : "=a"(lo), "=d"(hi) : "c"(msr));
  return (uint64_t{hi} << 32) | lo;
}

inline constexpr uint32_t kMsrEfer = 0xc0000080;

// Ends the run: QEMU's isa-debug-exit device at port 0xf4 exits with
// (status << 1) | 1; without that device the processor halts.
[[noreturn]] inline void exit_qemu(uint8_t status) {
  outb(0xf4, status);
  for (;;) asm volatile("cli; hlt");
}

}  // namespace kp

// Address of an assembly symbol taken RIP-relative, so it is right even when the
// relocations of the image are not: the code model would otherwise use an absolute
// (relocated) address.
#define KP_RIP_ADDR(type, symbol)                           \
  ({                                                        \
    type* kp_addr_;                                         \
    asm("leaq " #symbol "(%%rip), %0" : "=r"(kp_addr_));    \
    kp_addr_;                                               \
  })
