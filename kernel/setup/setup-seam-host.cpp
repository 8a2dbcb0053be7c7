// Host side of the setup's machine seam: every instruction is a call into the machine
// the test installed.
#include <cstring>

#include "kernel/setup/setup-seam.h"

namespace zorva::setup {

SetupMachine *setup_machine;

extern "C" void bios_call(uint8_t int_no, const BiosRegs *in, BiosRegs *out) {
  setup_machine->bios(int_no, *in, out);
}

void protected_mode_jump(uint32_t entry, uint32_t boot_params) { setup_machine->jump32(entry, boot_params); }
uint8_t port_in8(uint16_t port) { return setup_machine->in8(port); }
void port_out8(uint8_t value, uint16_t port) { setup_machine->out8(value, port); }
void port_out16(uint16_t value, uint16_t port) { setup_machine->out16(value, port); }
uint16_t data_segment() { return setup_machine->data_segment(); }
uint16_t far_segment_fs() { return 0; }
uint16_t far_segment_gs() { return 0; }
uint16_t stack_pointer() { return setup_machine->stack_pointer(); }
uint16_t ds_offset(const void *p) { return setup_machine->ds_offset(p); }
void *ds_pointer(uint16_t offset) { return setup_machine->ds_pointer(offset); }

uint8_t far_read8(uint16_t seg, uint16_t off) { return *setup_machine->linear(seg, off, 1); }
uint16_t far_read16(uint16_t seg, uint16_t off) {
  uint16_t v;
  std::memcpy(&v, setup_machine->linear(seg, off, 2), 2);
  return v;
}
uint32_t far_read32(uint16_t seg, uint16_t off) {
  uint32_t v;
  std::memcpy(&v, setup_machine->linear(seg, off, 4), 4);
  return v;
}
void far_write16(uint16_t seg, uint16_t off, uint16_t v) { std::memcpy(setup_machine->linear(seg, off, 2), &v, 2); }

CpuidResult cpu_cpuid(uint32_t leaf, uint32_t subleaf) { return setup_machine->cpuid(leaf, subleaf); }
uint64_t cpu_rdmsr(uint32_t msr) { return setup_machine->rdmsr(msr); }
void cpu_wrmsr(uint32_t msr, uint64_t value) { setup_machine->wrmsr(msr, value); }
uint32_t cpu_read_cr0() { return setup_machine->read_cr0(); }
void cpu_write_cr0(uint32_t v) { setup_machine->write_cr0(v); }
FpuWords cpu_fpu_probe() { return setup_machine->fpu_probe(); }
void cpu_halt_forever() { setup_machine->halt(); }
void cpu_disable_interrupts() { setup_machine->disable_interrupts(); }
void call_loader_hook(uint32_t far_address) { setup_machine->loader_hook(far_address); }
void cpu_load_idt(uint16_t limit, uint32_t base) { setup_machine->load_idt(limit, base); }
void cpu_load_gdt(const void *gdtr) {
  uint16_t limit;
  uint32_t base;
  std::memcpy(&limit, gdtr, 2);
  std::memcpy(&base, static_cast<const uint8_t *>(gdtr) + 2, 4);
  setup_machine->load_gdt(limit, base);
}

}  // namespace zorva::setup
