// The privileged instructions of the boot path, in one place.
//
// In the firmware build each one is the instruction itself, inline. In the host build
// each one calls a hook in `cpu_hooks`, so tests can script CPUID, observe port traffic,
// hand out a fake physical memory window, and catch the halt of a fatal error.
#pragma once

#include <cstdint>

namespace zorva {

struct CpuidRegs {
  uint32_t eax;
  uint32_t ebx;
  uint32_t ecx;
  uint32_t edx;
};

// Status and control words stored by the x87 probe (FNINIT, FNSTSW, FNSTCW).
struct FpuProbeWords {
  uint16_t status;
  uint16_t control;
};

inline constexpr uint64_t kCr0Em = 1u << 2;
inline constexpr uint64_t kCr0Ts = 1u << 3;

#if CORVANE_FIRMWARE

inline CpuidRegs cpu_cpuid(uint32_t leaf, uint32_t subleaf) {
  CpuidRegs r;
  asm volatile("cpuid" : "=a"(r.eax), "=b"(r.ebx), "=c"(r.ecx), "=d"(r.edx) : "a"(leaf), "c"(subleaf));
  return r;
}

inline uint64_t cpu_rdmsr(uint32_t msr) {
  uint32_t lo, hi;
  asm volatile("rdmsr" : "=a"(lo), "=d"(hi) : "c"(msr));
  return (uint64_t(hi) << 32) | lo;
}

inline void cpu_wrmsr(uint32_t msr, uint64_t value) {
  asm volatile("wrmsr" : : "c"(msr), "a"(uint32_t(value)), "d"(uint32_t(value >> 32)) : "memory");
}

inline uint8_t cpu_inb(uint16_t port) {
  uint8_t v;
  asm volatile("inb %w1, %b0" : "=a"(v) : "Nd"(port));
  return v;
}

inline void cpu_outb(uint8_t value, uint16_t port) {
  asm volatile("outb %b0, %w1" : : "a"(value), "Nd"(port));
}

inline void cpu_outw(uint16_t value, uint16_t port) {
  asm volatile("outw %w0, %w1" : : "a"(value), "Nd"(port));
}

inline void cpu_halt() { asm volatile("hlt" ::: "memory"); }

inline void cpu_relax() { asm volatile("pause" ::: "memory"); }

inline uint64_t cpu_read_cr0() {
  uint64_t v;
  asm volatile("mov %%cr0, %0" : "=r"(v));
  return v;
}

inline void cpu_write_cr0(uint64_t value) { asm volatile("mov %0, %%cr0" : : "r"(value) : "memory"); }

inline uint64_t cpu_read_cr2() {
  uint64_t v;
  asm volatile("mov %%cr2, %0" : "=r"(v));
  return v;
}

inline uint64_t cpu_read_cr3() {
  uint64_t v;
  asm volatile("mov %%cr3, %0" : "=r"(v));
  return v;
}

// Loading CR3 also flushes the translation caches of non-global pages.
inline void cpu_write_cr3(uint64_t value) { asm volatile("mov %0, %%cr3" : : "r"(value) : "memory"); }

inline uint64_t cpu_read_cr4() {
  uint64_t v;
  asm volatile("mov %%cr4, %0" : "=r"(v));
  return v;
}

inline void cpu_write_cr4(uint64_t value) { asm volatile("mov %0, %%cr4" : : "r"(value) : "memory"); }

// Loads the interrupt descriptor table register from its 10-byte image (limit, base).
inline void cpu_load_idt(const void *descriptor) { asm volatile("lidt (%0)" : : "r"(descriptor) : "memory"); }

inline void cpu_full_fence() { asm volatile("mfence" ::: "memory"); }

inline void cpu_flush_cache_line(const volatile void *line) {
  asm volatile("clflush (%0)" : : "r"(line) : "memory");
}

// Loads the GDT register.
inline void cpu_load_gdt(uint64_t base, uint16_t limit) {
  struct [[gnu::packed]] {
    uint16_t limit;
    uint64_t base;
  } gdtr{limit, base};
  asm volatile("lgdt %0" : : "m"(gdtr) : "memory");
}

// Calls a copy of la57_toggle_trampoline (la57-trampoline.S) at code with the physical
// address of the top-level table to use; both below 4 GiB and identity-mapped.
inline void cpu_call_la57_trampoline(uint64_t code, uint64_t table) {
  reinterpret_cast<void (*)(uint64_t)>(static_cast<uintptr_t>(code))(table);
}

// Initialises the x87 unit and reads back its status and control words; both stay
// 0xffff when no FPU answers.
inline FpuProbeWords cpu_fpu_probe() {
  uint16_t status = 0xffff;
  uint16_t control = 0xffff;
  asm volatile("fninit\n\tfnstsw %0\n\tfnstcw %1" : "+m"(status), "+m"(control));
  return {status, control};
}

// The boot path runs identity-mapped: a physical address is its own pointer.
inline volatile uint8_t *phys_to_ptr(uint64_t phys) {
  return reinterpret_cast<volatile uint8_t *>(static_cast<uintptr_t>(phys));
}

#else  // host build

// Hooks a test installs; a null hook gives the quiet default noted beside it.
struct CpuHooks {
  CpuidRegs (*cpuid)(uint32_t leaf, uint32_t subleaf);  // all zero
  uint64_t (*rdmsr)(uint32_t msr);                       // 0
  void (*wrmsr)(uint32_t msr, uint64_t value);           // ignored
  uint8_t (*inb)(uint16_t port);                         // 0xff, like a floating bus
  void (*outb)(uint8_t value, uint16_t port);            // ignored
  void (*outw)(uint16_t value, uint16_t port);           // ignored
  void (*halt)();                                        // abort(): what a death test sees
  void (*relax)();                                       // nothing
  uint64_t (*read_cr0)();                                // 0
  void (*write_cr0)(uint64_t value);                     // ignored
  uint64_t (*read_cr3)();                                // 0
  void (*write_cr3)(uint64_t value);                     // ignored
  uint64_t (*read_cr4)();                                // 0
  void (*load_gdt)(uint64_t base, uint16_t limit);       // ignored
  void (*call_la57_trampoline)(uint64_t code, uint64_t table);  // ignored
  FpuProbeWords (*fpu_probe)();                          // a working FPU
  volatile uint8_t *(*phys_to_ptr)(uint64_t phys);       // the address as a host pointer
  uint64_t (*read_cr2)();                                // 0
  void (*write_cr4)(uint64_t value);                     // ignored
  void (*load_idt)(const void *descriptor);              // ignored
  void (*flush_cache_line)(const volatile void *line);   // ignored
};

extern CpuHooks cpu_hooks;

CpuidRegs cpu_cpuid(uint32_t leaf, uint32_t subleaf);
uint64_t cpu_rdmsr(uint32_t msr);
void cpu_wrmsr(uint32_t msr, uint64_t value);
uint8_t cpu_inb(uint16_t port);
void cpu_outb(uint8_t value, uint16_t port);
void cpu_outw(uint16_t value, uint16_t port);
void cpu_halt();
void cpu_relax();
uint64_t cpu_read_cr0();
void cpu_write_cr0(uint64_t value);
uint64_t cpu_read_cr3();
void cpu_write_cr3(uint64_t value);
uint64_t cpu_read_cr4();
void cpu_load_gdt(uint64_t base, uint16_t limit);
void cpu_call_la57_trampoline(uint64_t code, uint64_t table);
FpuProbeWords cpu_fpu_probe();
volatile uint8_t *phys_to_ptr(uint64_t phys);
uint64_t cpu_read_cr2();
void cpu_write_cr4(uint64_t value);
void cpu_load_idt(const void *descriptor);
void cpu_full_fence();
void cpu_flush_cache_line(const volatile void *line);

#endif

}  // namespace zorva
