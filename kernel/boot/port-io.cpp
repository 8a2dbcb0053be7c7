/*
 * Supplies the plain port instructions as functions and fills the table that io_inb, io_outb and
 * io_outw call through with them.
 */
#include "kernel/boot/port-io.h"

#include "kernel/boot/cpu-seam.h"

namespace zorva {

port_io_table port_io_ops;

uint8_t port_inb(uint16_t port) { return cpu_inb(port); }
void port_outb(uint8_t value, uint16_t port) { cpu_outb(value, port); }
void port_outw(uint16_t value, uint16_t port) { cpu_outw(value, port); }

void port_io_use_defaults() {
  port_io_ops.inb = port_inb;
  port_io_ops.outb = port_outb;
  port_io_ops.outw = port_outw;
}

}  // namespace zorva
