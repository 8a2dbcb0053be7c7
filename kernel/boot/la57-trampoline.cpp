/*
 * Detects 5-level paging support and patches a copied toggle routine to run at its new address.
 */
#include "kernel/boot/la57-trampoline.h"

#include "kernel/boot/cpu-seam.h"

namespace zorva {

bool cpu_has_la57() {
  if (cpu_cpuid(0, 0).eax < 7) return false;
  return cpu_cpuid(7, 0).ecx & (1u << 16);
}

void la57_trampoline_relocate(volatile uint8_t *copy, uint32_t copy_address) {
  const size_t at = size_t{la57_toggle_trampoline[kLa57TrampolineCodeSize]} |
                    size_t{la57_toggle_trampoline[kLa57TrampolineCodeSize + 1]} << 8;
  uint32_t operand = 0;
  for (size_t i = 0; i < 4; ++i) operand |= uint32_t{copy[at + i]} << (8 * i);
  // Adds in place, so a second call on the same copy would count the address twice.
  operand += copy_address;
  for (size_t i = 0; i < 4; ++i) copy[at + i] = uint8_t(operand >> (8 * i));
}

}  // namespace zorva
