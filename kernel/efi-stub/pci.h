// PCI devices before the kernel proper takes over: their option ROMs handed over as
// setup_data nodes, and bus mastering switched off on bridges.
#pragma once

#include "kernel/include/boot-params.h"

namespace zorva {

// ROMs larger than this are not copied.
inline constexpr uint64_t kPciRomMaxSize = 0x1000000;

// One SETUP_PCI node (pci_setup_rom and the ROM) per device whose firmware kept a ROM image
// of 1 byte to 16 MiB, appended to bp's setup_data chain.
void stub_setup_pci_roms(boot_params *bp);

// Disconnects the drivers of every device behind a bridge (bus not 0) but display
// controllers, then clears the bus-master bit of every PCI-to-PCI bridge, so no device
// writes to memory while the kernel proper sets itself up.
void stub_disable_bridge_busmaster();

}  // namespace zorva
