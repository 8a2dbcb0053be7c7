// Which consoles the firmware uses, for the console= entries of the kernel command line:
// the legacy serial port behind its text output, and a lone VirtIO console PCI device.
//
// API summary
//   find_serial_console_index(&index)   ACPI PNP0501 UID of the serial port behind ConOut,
//                                       or of the text outputs when ConOut has no path.
//   has_virtio_console_pci_device()     exactly one PCI device is 1af4:1003.
// Both only read; every message is at debug level.
#pragma once

#include <cstdint>

#include "efi/efi.h"

namespace corvane {

inline constexpr uint16_t VIRTIO_PCI_VENDOR_ID = 0x1af4;
inline constexpr uint16_t VIRTIO_CONSOLE_PCI_DEVICE_ID = 0x1003;

// EFI_SUCCESS with the port index, or EFI_NOT_FOUND (*ret_index may have been written).
[[nodiscard]] EFI_STATUS find_serial_console_index(uint32_t *ret_index);

bool has_virtio_console_pci_device();

}  // namespace corvane
