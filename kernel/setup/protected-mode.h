// The way out of real mode: the A20 gate and the switch into the 32-bit start.
#pragma once

#include <cstdint>

namespace zorva::setup {

// Non-zero when A20 is on, after up to loops write-and-compare rounds.
int a20_probe(int loops);

// 0 when the 8042's buffers are empty; -1 when there is no controller (its status port
// reads 0xff 32 times) or the buffers do not empty.
int kbc_drain();

// 0 when A20 is on, -1 when every method failed: each attempt probes, asks the BIOS,
// drains and programs the 8042, and sets fast A20, probing after each.
int a20_enable();

// How long a20_enable tries: attempts, and the probe rounds after the slow methods. A
// machine whose A20 never opens spends seconds here; host tests shorten it.
struct A20Rounds {
  int attempts;
  int long_probe;
};
extern A20Rounds a20_rounds;

// The boot GDT: flat 4 GiB code (0x10) and data (0x18) and a TSS (0x20). It stays in
// writable data: loading the task register marks the TSS busy in it.
inline constexpr uint16_t kBootCs = 0x10, kBootDs = 0x18, kBootTss = 0x20;
extern uint64_t boot_gdt[5];

struct [[gnu::packed]] GdtPointer {
  uint16_t limit;
  uint32_t base;
};
extern GdtPointer boot_gdt_ptr;

// Runs the loader's hook, opens A20, quiets the coprocessor and the interrupt controllers
// and jumps to code32_start with the boot parameters.
[[noreturn]] void protected_mode_enter();

}  // namespace zorva::setup
