// PCI functions for host tests: a PCI I/O protocol over a 256-byte configuration space
// (vendor and device ids, command register, class code), a location and an optional ROM
// image. Pci.Read and Pci.Write honour the access width and refuse accesses outside the
// space, GetLocation reports the location; every other member answers EFI_UNSUPPORTED.
#pragma once

#include <cstdint>
#include <vector>

#include "efi/pci-io.h"
#include "tests/fakes/fake-firmware.h"

namespace fake {

struct FakePciDevice {
  EFI_PCI_IO_PROTOCOL protocol;  // first: the trampolines find the device through it
  uint16_t vendor_id;
  uint16_t device_id;
  uint8_t config[256] = {};  // filled from the ids and class_code at install
  uint16_t class_code = 0;   // base class and subclass (offset 0x0a)
  UINTN segment = 0, bus = 0, device = 0, function = 0;
  std::vector<uint8_t> rom;  // RomImage/RomSize when not empty
  EFI_STATUS read_status = EFI_SUCCESS;      // a failure is returned and nothing is read
  UINT32 read_fail_offset = 0xffffffff;      // a read at this offset fails with EFI_DEVICE_ERROR
  EFI_STATUS write_status = EFI_SUCCESS;
  EFI_STATUS location_status = EFI_SUCCESS;
  unsigned reads = 0, writes = 0;

  FakePciDevice(uint16_t vendor, uint16_t device);
  FakePciDevice(const FakePciDevice &) = delete;
  FakePciDevice &operator=(const FakePciDevice &) = delete;
  // Installs the protocol on a new handle and returns it.
  EFI_HANDLE install(FakeFirmware &fw);

  uint16_t command() const { return uint16_t(config[4] | config[5] << 8); }
  void set_command(uint16_t v) {
    config[4] = uint8_t(v);
    config[5] = uint8_t(v >> 8);
  }
};

}  // namespace fake
