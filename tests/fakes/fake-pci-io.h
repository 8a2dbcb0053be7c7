// PCI functions for host tests: a PCI I/O protocol whose configuration space starts with
// the given vendor and device ids. Only Pci.Read is modelled; every other member answers
// EFI_UNSUPPORTED.
#pragma once

#include <cstdint>

#include "efi/pci-io.h"
#include "tests/fakes/fake-firmware.h"

namespace fake {

struct FakePciDevice {
  EFI_PCI_IO_PROTOCOL protocol;  // first: the trampolines find the device through it
  uint16_t vendor_id;
  uint16_t device_id;
  EFI_STATUS read_status = EFI_SUCCESS;  // a failure is returned and nothing is read
  unsigned reads = 0;

  FakePciDevice(uint16_t vendor, uint16_t device);
  FakePciDevice(const FakePciDevice &) = delete;
  FakePciDevice &operator=(const FakePciDevice &) = delete;
  // Installs the protocol on a new handle and returns it.
  EFI_HANDLE install(FakeFirmware &fw);
};

}  // namespace fake
