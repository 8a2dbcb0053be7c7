/*
 * Builds a 32-entry interrupt descriptor table whose gates lead to the assembly stubs at
 * kp_exception_stubs, and provides the handler that prints a fault's details and ends the run.
 * Nothing reaches kp_exception through this table until exceptions_install has loaded it with
 * lidt. Both functions take the addresses of the table, the busy flag and the texts through
 * KP_RIP_ADDR, so a fault can be reported even while the relocations are unproven.
 */
#include "exceptions.h"

#include "cpu.h"
#include "serial.h"

namespace kp {

struct [[gnu::packed]] Gate {
  uint16_t offset_low;
  uint16_t selector;
  uint8_t ist;
  uint8_t type_attr;
  uint16_t offset_mid;
  uint32_t offset_high;
  uint32_t reserved;
};
static_assert(sizeof(Gate) == 16);

namespace {

struct [[gnu::packed]] TableRegister {
  uint16_t limit;
  uint64_t base;
};

constexpr int kVectors = 32;
constexpr uint8_t kInterruptGate = 0x8e;  // present, ring 0, 64-bit interrupt gate

}  // namespace

}  // namespace kp

// Named in C so that they can be reached RIP-relative.
extern "C" {
alignas(16) kp::Gate kp_idt[kp::kVectors];
bool kp_in_exception;
}

namespace kp {

// Only RIP-relative addresses: this runs before the relocations are checked.
void exceptions_install() {
  const uint64_t stubs = reinterpret_cast<uint64_t>(KP_RIP_ADDR(const char, kp_exception_stubs));
  Gate* table = KP_RIP_ADDR(Gate, kp_idt);
  uint16_t cs;
  asm volatile("mov %%cs, %0" : "=r"(cs));
  for (int i = 0; i < kVectors; i++) {
    // The stubs must lie exactly 16 bytes apart. With stubs at 0xffffffff81002000, vector 14 gets
    // 0xffffffff810020e0, split into 0x20e0, 0x8100 and 0xffffffff.
    const uint64_t handler = stubs + 16 * static_cast<uint64_t>(i);
    table[i] = Gate{static_cast<uint16_t>(handler), cs, 0, kInterruptGate, static_cast<uint16_t>(handler >> 16),
                    static_cast<uint32_t>(handler >> 32), 0};
  }
  // The limit is the last valid byte offset, 16 * 32 - 1 = 511, not the size.
  const TableRegister idtr{sizeof(Gate) * kVectors - 1, reinterpret_cast<uint64_t>(table)};
  asm volatile("lidt %0" : : "m"(idtr));
}

}  // namespace kp

extern "C" void kp_exception(uint64_t vector, uint64_t error_code, uint64_t rip, uint64_t cr2) {
  using namespace kp;
  bool* busy = KP_RIP_ADDR(bool, kp_in_exception);
  // A second fault during the report ends the run at once without printing, so a fault in the
  // serial code cannot recurse.
  if (*busy) exit_qemu(kStatusException);
  *busy = true;
  serial_puts(KP_RIP_ADDR(const char, kp_text_exception));
  serial_put_dec(vector);
  serial_puts(KP_RIP_ADDR(const char, kp_text_newline));
  serial_puts(KP_RIP_ADDR(const char, kp_text_error_code));
  serial_put_hex(error_code);
  serial_puts(KP_RIP_ADDR(const char, kp_text_newline));
  serial_puts(KP_RIP_ADDR(const char, kp_text_rip));
  serial_put_hex(rip);
  serial_puts(KP_RIP_ADDR(const char, kp_text_newline));
  serial_puts(KP_RIP_ADDR(const char, kp_text_cr2));
  serial_put_hex(cr2);
  serial_puts(KP_RIP_ADDR(const char, kp_text_newline));
  serial_puts(KP_RIP_ADDR(const char, kp_text_status));
  serial_put_hex(kStatusException);
  serial_puts(KP_RIP_ADDR(const char, kp_text_newline));
  serial_puts(KP_RIP_ADDR(const char, kp_text_end));
  exit_qemu(kStatusException);
}
