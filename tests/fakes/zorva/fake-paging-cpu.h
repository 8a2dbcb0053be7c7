// The paging side of zorva's CPU seam: CPUID leaves 0 and 7 (LA57), CR3, CR4, GDT loads,
// and the call of the 5-level toggle trampoline, which as on the processor toggles
// CR4.LA57 and leaves CR3 holding the table it was given. It sets only these hooks, so a
// test keeps its own phys_to_ptr (the copies it records are read through it).
#pragma once

#include <cstdint>
#include <vector>

#include "kernel/boot/cpu-seam.h"
#include "kernel/boot/la57-trampoline.h"

namespace zorva::test {

struct FakePagingCpu {
  bool la57 = true;       // CPUID leaf 7 ECX bit 16
  uint32_t max_leaf = 7;  // CPUID leaf 0 EAX
  uint64_t cr3 = 0;
  uint64_t cr4 = 0x20;  // PAE
  std::vector<uint64_t> cr3_writes;

  struct GdtLoad {
    uint64_t base;
    uint16_t limit;
    std::vector<uint64_t> descriptors;  // as they were when loaded
  };
  std::vector<GdtLoad> gdt_loads;

  struct TrampolineCall {
    uint64_t code, table;
    std::vector<uint8_t> code_bytes;   // the copy's kLa57TrampolineBlockSize bytes, at the call
    std::vector<uint8_t> table_bytes;  // the 4 KiB of the table, at the call
    size_t gdt_loads_before;
  };
  std::vector<TrampolineCall> calls;

  static inline FakePagingCpu *current = nullptr;

  void install() {
    current = this;
    cpu_hooks.cpuid = [](uint32_t leaf, uint32_t) {
      if (leaf == 0) return CpuidRegs{current->max_leaf, 0, 0, 0};
      if (leaf == 7) return CpuidRegs{0, 0, current->la57 ? 1u << 16 : 0, 0};
      return CpuidRegs{};
    };
    cpu_hooks.read_cr3 = [] { return current->cr3; };
    cpu_hooks.write_cr3 = [](uint64_t v) {
      current->cr3 = v;
      current->cr3_writes.push_back(v);
    };
    cpu_hooks.read_cr4 = [] { return current->cr4; };
    cpu_hooks.load_gdt = [](uint64_t base, uint16_t limit) {
      const auto *d = reinterpret_cast<const uint64_t *>(static_cast<uintptr_t>(base));
      current->gdt_loads.push_back({base, limit, std::vector<uint64_t>(d, d + (limit + 1) / 8)});
    };
    cpu_hooks.call_la57_trampoline = [](uint64_t code, uint64_t table) {
      const volatile uint8_t *c = phys_to_ptr(code);
      const volatile uint8_t *t = phys_to_ptr(table);
      current->calls.push_back({code, table, std::vector<uint8_t>(c, c + kLa57TrampolineBlockSize),
                                std::vector<uint8_t>(t, t + 0x1000), current->gdt_loads.size()});
      current->cr4 ^= kCr4La57;
      current->cr3 = table;
    };
  }
  void uninstall() {
    cpu_hooks.cpuid = nullptr;
    cpu_hooks.read_cr3 = nullptr;
    cpu_hooks.write_cr3 = nullptr;
    cpu_hooks.read_cr4 = nullptr;
    cpu_hooks.load_gdt = nullptr;
    cpu_hooks.call_la57_trampoline = nullptr;
    current = nullptr;
  }
};

// Entry i of a 4 KiB table held as bytes.
inline uint64_t table_entry(const std::vector<uint8_t> &table, unsigned i) {
  uint64_t v = 0;
  for (unsigned b = 0; b < 8; b++) v |= uint64_t{table.at(8 * i + b)} << (8 * b);
  return v;
}

}  // namespace zorva::test
