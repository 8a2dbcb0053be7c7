// The boot IDT of the 64-bit boot path: page faults build identity mappings, NMIs are
// counted, every other vector has no gate. Loaded in two stages (the 64-bit head, then
// the relocated head) and dropped again once the kernel proper is unpacked.
#pragma once

#include <cstdint>

#include "kernel/boot/pt-regs.h"

namespace zorva {

inline constexpr unsigned BOOT_IDT_GATES = 32;
inline constexpr unsigned VECTOR_NMI = 2;
inline constexpr unsigned VECTOR_PAGE_FAULT = 14;
inline constexpr unsigned VECTOR_VC = 29;
inline constexpr uint16_t BOOT_CS64 = 0x10;  // the heads' 64-bit code segment
inline constexpr uint8_t GATE_TRAP64_PRESENT = 0x8f;

struct [[gnu::packed]] idt_gate {
  uint16_t offset_low;
  uint16_t selector;
  uint8_t ist;
  uint8_t attributes;
  uint16_t offset_mid;
  uint32_t offset_high;
  uint32_t reserved;
};
static_assert(sizeof(idt_gate) == 16);

struct [[gnu::packed]] idt_register {
  uint16_t limit;
  uint64_t base;
};
static_assert(sizeof(idt_register) == 10);

extern idt_gate boot_idt[BOOT_IDT_GATES];
extern idt_register boot_idt_desc;

// NMIs seen since the relocated head cleared the zero-initialised data.
extern uint32_t boot_nmi_count;

void boot_idt_stage1_load();
void boot_idt_stage2_load();
// Leaves the processor without a usable IDT (limit 0, base 0) until the kernel proper
// loads its own.
void boot_exceptions_cleanup();

// The handler address a gate holds.
uint64_t idt_gate_offset(const idt_gate &gate);

extern "C" {
void boot_nmi_handler(pt_regs *regs, uint64_t error_code);
// Entry stubs (idt-entry.S): build a pt_regs, call the handler, return from the interrupt.
void page_fault_entry();
void boot_nmi_entry();
}

}  // namespace zorva
