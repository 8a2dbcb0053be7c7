#include "kernel/setup/protected-mode.h"
#include "kernel/setup/setup-console.h"
#include "kernel/setup/setup-seam.h"
#include "kernel/setup/setup-state.h"

namespace zorva::setup {

namespace {

// A descriptor from its flags word (access byte, and the granularity and size nibble in
// bits 12-15), base and limit.
constexpr uint64_t gdt_entry(uint64_t flags, uint64_t base, uint64_t limit) {
  return ((base & 0xff000000) << 32) | ((flags & 0xf0ff) << 40) | ((limit & 0xf0000) << 32) |
         ((base & 0x00ffffff) << 16) | (limit & 0xffff);
}

constexpr uint16_t kCmosIndex = 0x70, kFpuClearBusy = 0xf0, kFpuReset = 0xf1, kPicPrimaryMask = 0x21,
                   kPicSecondaryMask = 0xa1;

uint32_t linear(const void *p) { return (uint32_t{data_segment()} << 4) + ds_offset(p); }

}  // namespace

// The TSS descriptor only lets the 32-bit side load a task register (some virtualisation
// hardware wants one); nothing lives at 4096 for it.
alignas(16) uint64_t boot_gdt[5] = {
    0,
    0,
    gdt_entry(0xc09b, 0, 0xfffff),  // code: present, ring 0, readable, 4 KiB pages, 32-bit
    gdt_entry(0xc093, 0, 0xfffff),  // data: present, ring 0, writable, 4 KiB pages, 32-bit
    gdt_entry(0x0089, 4096, 103),   // available 32-bit TSS
};
GdtPointer boot_gdt_ptr;

void protected_mode_enter() {
  setup_header &hdr = setup_boot_params.hdr;
  if (hdr.realmode_swtch) {
    // The loader's hook disables interrupts and NMI itself.
    call_loader_hook(hdr.realmode_swtch);
  } else {
    cpu_disable_interrupts();
    outb(0x80, kCmosIndex);  // NMI off
    port_delay();
  }

  if (a20_enable()) {
    setup_puts("A20 gate not responding, unable to boot...\n");
    setup_halt();
  }

  outb(0, kFpuClearBusy);
  port_delay();
  outb(0, kFpuReset);
  port_delay();

  outb(0xff, kPicSecondaryMask);  // all masked
  port_delay();
  outb(0xfb, kPicPrimaryMask);    // all masked but the cascade from the secondary
  port_delay();

  cpu_load_idt(0, 0);
  boot_gdt_ptr = {sizeof(boot_gdt) - 1, linear(boot_gdt)};
  cpu_load_gdt(&boot_gdt_ptr);

  protected_mode_jump(hdr.code32_start, linear(&setup_boot_params));
}

}  // namespace zorva::setup
