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

// The registers a VMGEXIT to an SVSM carries both ways.
struct VmgexitRegs {
  uint64_t rax, rcx, rdx, r8, r9;
};

// What PVALIDATE leaves: its return code in EAX and the carry flag (no RMP update).
struct PvalidateResult {
  int rc;
  bool no_update;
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

// VMGEXIT (F3 0F 01 D9): hands the GHCB MSR's request to the hypervisor.
inline void cpu_vmgexit() { asm volatile(".byte 0xf3, 0x0f, 0x01, 0xd9" ::: "memory"); }

// VMGEXIT with RAX, RCX, RDX, R8 and R9 loaded from regs and stored back afterwards.
inline void cpu_vmgexit_regs(VmgexitRegs *regs) {
  register uint64_t r8 asm("r8") = regs->r8;
  register uint64_t r9 asm("r9") = regs->r9;
  asm volatile(".byte 0xf3, 0x0f, 0x01, 0xd9"
               : "+a"(regs->rax), "+c"(regs->rcx), "+d"(regs->rdx), "+r"(r8), "+r"(r9)
               :
               : "memory");
  regs->r8 = r8;
  regs->r9 = r9;
}

// PVALIDATE (F2 0F 01 FF) of the 4 KiB page at vaddr.
inline PvalidateResult cpu_pvalidate(uint64_t vaddr, bool validate) {
  int rc;
  bool no_update;
  asm volatile(".byte 0xf2, 0x0f, 0x01, 0xff"
               : "=a"(rc), "=@ccc"(no_update)
               : "a"(vaddr), "c"(0), "d"(uint32_t(validate))
               : "memory");
  return {rc, no_update};
}

// RMPADJUST (F3 0F 01 FE) of the 4 KiB page at vaddr with the given attributes (target
// VMPL and permissions); 0 on success.
inline int cpu_rmpadjust(uint64_t vaddr, uint64_t attrs) {
  int rc;
  asm volatile(".byte 0xf3, 0x0f, 0x01, 0xfe" : "=a"(rc) : "a"(vaddr), "c"(0), "d"(attrs) : "memory");
  return rc;
}

inline uint64_t cpu_xgetbv(uint32_t index) {
  uint32_t lo, hi;
  asm volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(index));
  return (uint64_t(hi) << 32) | lo;
}

// Disables interrupts and returns RFLAGS as it was; cpu_irq_restore re-enables them only
// when they were enabled then.
inline uint64_t cpu_irq_save() {
  uint64_t flags;
  asm volatile("pushfq\n\tpopq %0\n\tcli" : "=r"(flags) : : "memory");
  return flags;
}

inline void cpu_irq_restore(uint64_t flags) {
  if (flags & 0x200) asm volatile("sti" ::: "memory");
}

// Points RSP at the last page of the address space and halts for good: no exception
// can be handled any more.
[[noreturn]] inline void cpu_halt_on_dead_stack() {
  asm volatile("movq $-4096, %%rsp\n1:\thlt\n\tjmp 1b" ::: "memory");
  __builtin_unreachable();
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
  void (*vmgexit)();                                     // nothing
  void (*vmgexit_regs)(VmgexitRegs *regs);               // nothing
  PvalidateResult (*pvalidate)(uint64_t vaddr, bool validate);  // success
  int (*rmpadjust)(uint64_t vaddr, uint64_t attrs);      // 0
  uint64_t (*xgetbv)(uint32_t index);                    // 1: x87 state only
  uint64_t (*irq_save)();                                // 0: interrupts were off
  void (*irq_restore)(uint64_t flags);                   // ignored
  void (*halt_on_dead_stack)();                          // abort(), like halt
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
void cpu_vmgexit();
void cpu_vmgexit_regs(VmgexitRegs *regs);
PvalidateResult cpu_pvalidate(uint64_t vaddr, bool validate);
int cpu_rmpadjust(uint64_t vaddr, uint64_t attrs);
uint64_t cpu_xgetbv(uint32_t index);
uint64_t cpu_irq_save();
void cpu_irq_restore(uint64_t flags);
[[noreturn]] void cpu_halt_on_dead_stack();

#endif

}  // namespace zorva
