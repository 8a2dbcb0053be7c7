#include "kernel/setup/setup-state.h"

#include "kernel/setup/setup-seam.h"
#include "kernel/setup/setup-string.h"

namespace zorva::setup {

boot_params setup_boot_params;
uint16_t heap_ptr = kSetupEnd;
uint16_t heap_end = kSetupEnd;
PortOps port_ops;

namespace {

uint8_t plain_in8(uint16_t port) { return port_in8(port); }
void plain_out8(uint8_t value, uint16_t port) { port_out8(value, port); }
void plain_out16(uint16_t value, uint16_t port) { port_out16(value, port); }

uint32_t align_up(uint32_t v, uint16_t align) { return (v + align - 1) & ~uint32_t{align - 1u}; }

}  // namespace

uint16_t heap_alloc(uint16_t n, uint16_t align) {
  uint32_t p = align_up(heap_ptr, align);
  if (p + n > heap_end) return 0;
  heap_ptr = static_cast<uint16_t>(p + n);
  return static_cast<uint16_t>(p);
}

uint16_t heap_free(uint16_t align) {
  uint32_t p = align_up(heap_ptr, align);
  return p < heap_end ? static_cast<uint16_t>(heap_end - p) : 0;
}

void port_ops_install() { port_ops = {plain_in8, plain_out8, plain_out16}; }

void port_delay() { outb(0, 0x80); }

void bios_regs_init(BiosRegs &regs) {
  memset(&regs, 0, sizeof(regs));
  regs.eflags = kFlagCarry;
  regs.ds = regs.es = data_segment();
  regs.fs = far_segment_fs();
  regs.gs = far_segment_gs();
}

void setup_halt() { cpu_halt_forever(); }

}  // namespace zorva::setup
