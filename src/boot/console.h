// Which consoles the firmware uses, for the console= entries of the kernel command line:
// the legacy serial port behind its text output, and a lone VirtIO console PCI device.
//
// API summary
//   find_serial_console_index(&index)   ACPI PNP0501 UID of the serial port behind ConOut,
//                                       or of the text outputs when ConOut has no path.
//   has_virtio_console_pci_device()     exactly one PCI device is 1af4:1003.
//   has_graphics_output()               a graphics output protocol exists.
//   serial_console_entry(index)         the console= entry of legacy serial port 0-3.
//   detect_console_entries(entries)     the console= entries for the consoles found.
// Both only read; every message is at debug level.
#pragma once

#include <cstddef>
#include <cstdint>

#include "efi/efi.h"

namespace corvane {

inline constexpr uint16_t VIRTIO_PCI_VENDOR_ID = 0x1af4;
inline constexpr uint16_t VIRTIO_CONSOLE_PCI_DEVICE_ID = 0x1003;

// EFI_SUCCESS with the port index, or EFI_NOT_FOUND (*ret_index may have been written).
[[nodiscard]] EFI_STATUS find_serial_console_index(uint32_t *ret_index);

bool has_virtio_console_pci_device();

bool has_graphics_output();

// The "console=" entry of legacy serial port index 0-3 (null for any other index).
const char16_t *serial_console_entry(uint32_t index);

inline constexpr size_t CONSOLE_ENTRIES_MAX = 3;

// The serial port's entry and "console=hvc0" for the consoles found, then "console=tty0"
// when there is a graphics output too; nothing when neither serial nor VirtIO console is
// found (a graphics console alone is what the kernel uses anyway). Returns the count.
size_t detect_console_entries(const char16_t *ret_entries[CONSOLE_ENTRIES_MAX]);

}  // namespace corvane
