// State the parts of the 16-bit setup share: the boot_params page it builds, the heap
// above its image, and the port I/O operations every port access goes through.
#pragma once

#include <cstdint>

#include "kernel/include/boot-params.h"

namespace zorva::setup {

// The page handed to the 32-bit start; it lives in the setup's uninitialised data.
extern boot_params setup_boot_params;

// End of the setup image in its segment (setup_end of setup.lds): the uninitialised data
// ends here, and the heap starts here.
inline constexpr uint16_t kSetupEnd = 0x5a00;

// Heap between setup_end and heap_end (both offsets in the setup segment): heap_end is
// setup_end until setup_main sets it from the loader's heap_end_ptr.
extern uint16_t heap_ptr;
extern uint16_t heap_end;

// Space for n bytes aligned to align (a power of two) when they fit below heap_end;
// 0 otherwise. heap_free tells how much is left after aligning to align.
uint16_t heap_alloc(uint16_t n, uint16_t align);
uint16_t heap_free(uint16_t align);

struct PortOps {
  uint8_t (*in8)(uint16_t port);
  void (*out8)(uint8_t value, uint16_t port);
  void (*out16)(uint16_t value, uint16_t port);
};
extern PortOps port_ops;

// The plain port instructions.
void port_ops_install();

inline uint8_t inb(uint16_t port) { return port_ops.in8(port); }
inline void outb(uint8_t value, uint16_t port) { port_ops.out8(value, port); }
inline void outw(uint16_t value, uint16_t port) { port_ops.out16(value, port); }

// An I/O delay: a write to port 0x80.
void port_delay();

// Fills BiosRegs: all zero, carry set (a BIOS that returns without touching the flags
// reads as a failure), DS and ES the current data segment.
struct BiosRegs;
void bios_regs_init(BiosRegs &regs);

// Stops the processor for good.
[[noreturn]] void setup_halt();

}  // namespace zorva::setup
