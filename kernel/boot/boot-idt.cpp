#include "kernel/boot/boot-idt.h"

#include "kernel/boot/cpu-seam.h"
#include "kernel/boot/memory-ops.h"
#include "kernel/boot/sev-vc.h"
#include "kernel/boot/sev.h"

namespace zorva {

// In initialised data: stage 1 runs before the image moves itself and clears its
// zero-initialised data.
[[gnu::section(".data")]] alignas(16) idt_gate boot_idt[BOOT_IDT_GATES] = {};
[[gnu::section(".data")]] idt_register boot_idt_desc = {sizeof boot_idt - 1, 0};

uint32_t boot_nmi_count;

namespace {

void set_gate(unsigned vector, void (*handler)()) {
  const auto offset = reinterpret_cast<uint64_t>(handler);
  idt_gate gate{};
  gate.offset_low = static_cast<uint16_t>(offset);
  gate.selector = BOOT_CS64;
  gate.attributes = GATE_TRAP64_PRESENT;
  gate.offset_mid = static_cast<uint16_t>(offset >> 16);
  gate.offset_high = static_cast<uint32_t>(offset >> 32);
  memcpy(&boot_idt[vector], &gate, sizeof gate);
}

}  // namespace

uint64_t idt_gate_offset(const idt_gate &gate) {
  return uint64_t{gate.offset_low} | uint64_t{gate.offset_mid} << 16 | uint64_t{gate.offset_high} << 32;
}

void boot_idt_stage1_load() {
  boot_idt_desc.base = reinterpret_cast<uint64_t>(boot_idt);
  // Before the decompressor runs, an SEV-ES guest's #VC exceptions are CPUID only.
  set_gate(VECTOR_VC, vc_stage1_entry);
  cpu_load_idt(&boot_idt_desc);
}

void boot_idt_stage2_load() {
  boot_idt_desc.base = reinterpret_cast<uint64_t>(boot_idt);
  set_gate(VECTOR_PAGE_FAULT, page_fault_entry);
  set_gate(VECTOR_NMI, boot_nmi_entry);
  // Gate 29 (#VC) serves an SEV-ES guest; elsewhere it is cleared (not present) rather
  // than left pointing at the stage-1 handler or at address 0.
  if (sev_status & SEV_STATUS_SEV_ES)
    set_gate(VECTOR_VC, vc_stage2_entry);
  else
    memset(&boot_idt[VECTOR_VC], 0, sizeof boot_idt[VECTOR_VC]);
  cpu_load_idt(&boot_idt_desc);
}

void boot_exceptions_cleanup() {
  sev_boot_ghcb_shutdown();
  static const idt_register none = {0, 0};
  cpu_load_idt(&none);
}

void boot_nmi_handler(pt_regs *, uint64_t) { ++boot_nmi_count; }

}  // namespace zorva
