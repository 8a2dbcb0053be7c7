// Host side of the instruction seam: every instruction becomes a call of a test's hook.
#include <cstdlib>

#include "kernel/boot/cpu-seam.h"

namespace zorva {

CpuHooks cpu_hooks;

CpuidRegs cpu_cpuid(uint32_t leaf, uint32_t subleaf) {
  return cpu_hooks.cpuid ? cpu_hooks.cpuid(leaf, subleaf) : CpuidRegs{};
}

uint64_t cpu_rdmsr(uint32_t msr) { return cpu_hooks.rdmsr ? cpu_hooks.rdmsr(msr) : 0; }

void cpu_wrmsr(uint32_t msr, uint64_t value) {
  if (cpu_hooks.wrmsr) cpu_hooks.wrmsr(msr, value);
}

uint8_t cpu_inb(uint16_t port) { return cpu_hooks.inb ? cpu_hooks.inb(port) : 0xff; }

void cpu_outb(uint8_t value, uint16_t port) {
  if (cpu_hooks.outb) cpu_hooks.outb(value, port);
}

void cpu_outw(uint16_t value, uint16_t port) {
  if (cpu_hooks.outw) cpu_hooks.outw(value, port);
}

void cpu_halt() {
  if (cpu_hooks.halt) {
    cpu_hooks.halt();
    return;
  }
  std::abort();
}

void cpu_relax() {
  if (cpu_hooks.relax) cpu_hooks.relax();
}

uint64_t cpu_read_cr0() { return cpu_hooks.read_cr0 ? cpu_hooks.read_cr0() : 0; }

void cpu_write_cr0(uint64_t value) {
  if (cpu_hooks.write_cr0) cpu_hooks.write_cr0(value);
}

uint64_t cpu_read_cr3() { return cpu_hooks.read_cr3 ? cpu_hooks.read_cr3() : 0; }

void cpu_write_cr3(uint64_t value) {
  if (cpu_hooks.write_cr3) cpu_hooks.write_cr3(value);
}

uint64_t cpu_read_cr4() { return cpu_hooks.read_cr4 ? cpu_hooks.read_cr4() : 0; }

void cpu_load_gdt(uint64_t base, uint16_t limit) {
  if (cpu_hooks.load_gdt) cpu_hooks.load_gdt(base, limit);
}

void cpu_call_la57_trampoline(uint64_t code, uint64_t table) {
  if (cpu_hooks.call_la57_trampoline) cpu_hooks.call_la57_trampoline(code, table);
}

FpuProbeWords cpu_fpu_probe() {
  return cpu_hooks.fpu_probe ? cpu_hooks.fpu_probe() : FpuProbeWords{0, 0x037f};
}

volatile uint8_t *phys_to_ptr(uint64_t phys) {
  if (cpu_hooks.phys_to_ptr) return cpu_hooks.phys_to_ptr(phys);
  return reinterpret_cast<volatile uint8_t *>(static_cast<uintptr_t>(phys));
}

uint64_t cpu_read_cr2() { return cpu_hooks.read_cr2 ? cpu_hooks.read_cr2() : 0; }

void cpu_write_cr4(uint64_t value) {
  if (cpu_hooks.write_cr4) cpu_hooks.write_cr4(value);
}

void cpu_load_idt(const void *descriptor) {
  if (cpu_hooks.load_idt) cpu_hooks.load_idt(descriptor);
}

void cpu_full_fence() {}

void cpu_flush_cache_line(const volatile void *line) {
  if (cpu_hooks.flush_cache_line) cpu_hooks.flush_cache_line(line);
}

void cpu_vmgexit() {
  if (cpu_hooks.vmgexit) cpu_hooks.vmgexit();
}

void cpu_vmgexit_regs(VmgexitRegs *regs) {
  if (cpu_hooks.vmgexit_regs) cpu_hooks.vmgexit_regs(regs);
}

PvalidateResult cpu_pvalidate(uint64_t vaddr, bool validate) {
  return cpu_hooks.pvalidate ? cpu_hooks.pvalidate(vaddr, validate) : PvalidateResult{0, false};
}

int cpu_rmpadjust(uint64_t vaddr, uint64_t attrs) {
  return cpu_hooks.rmpadjust ? cpu_hooks.rmpadjust(vaddr, attrs) : 0;
}

uint64_t cpu_xgetbv(uint32_t index) { return cpu_hooks.xgetbv ? cpu_hooks.xgetbv(index) : 1; }

uint64_t cpu_irq_save() { return cpu_hooks.irq_save ? cpu_hooks.irq_save() : 0; }

void cpu_irq_restore(uint64_t flags) {
  if (cpu_hooks.irq_restore) cpu_hooks.irq_restore(flags);
}

void cpu_halt_on_dead_stack() {
  if (cpu_hooks.halt_on_dead_stack) cpu_hooks.halt_on_dead_stack();
  std::abort();
}

}  // namespace zorva
