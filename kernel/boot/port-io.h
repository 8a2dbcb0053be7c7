// Port I/O of the boot path. Every port access goes through port_io_ops, so a TDX guest
// can swap in hypercall-based operations.
#pragma once

#include <cstdint>

namespace zorva {

struct port_io_table {
  uint8_t (*inb)(uint16_t port);
  void (*outb)(uint8_t value, uint16_t port);
  void (*outw)(uint16_t value, uint16_t port);
};

// Filled at run time (port_io_use_defaults, or the TDX detection); static data holds no
// pointers. An entry still null means the plain port instruction.
extern port_io_table port_io_ops;

// The plain port instructions.
uint8_t port_inb(uint16_t port);
void port_outb(uint8_t value, uint16_t port);
void port_outw(uint16_t value, uint16_t port);

void port_io_use_defaults();

inline uint8_t io_inb(uint16_t port) { return port_io_ops.inb ? port_io_ops.inb(port) : port_inb(port); }

inline void io_outb(uint8_t value, uint16_t port) {
  if (port_io_ops.outb)
    port_io_ops.outb(value, port);
  else
    port_outb(value, port);
}

inline void io_outw(uint16_t value, uint16_t port) {
  if (port_io_ops.outw)
    port_io_ops.outw(value, port);
  else
    port_outw(value, port);
}

}  // namespace zorva
