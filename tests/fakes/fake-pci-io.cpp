#include "tests/fakes/fake-pci-io.h"

#include <cstring>

namespace fake {

namespace {

EFI_STATUS EFIAPI pci_read(EFI_PCI_IO_PROTOCOL *self, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset, UINTN count,
                           void *buffer) {
  auto *dev = reinterpret_cast<FakePciDevice *>(self);
  dev->reads++;
  if (dev->read_status != EFI_SUCCESS) return dev->read_status;
  if (!buffer || width > EfiPciIoWidthUint64) return EFI_INVALID_PARAMETER;
  // Configuration space: the ids, then zeros up to 256 bytes.
  uint8_t config[256] = {};
  config[0] = static_cast<uint8_t>(dev->vendor_id);
  config[1] = static_cast<uint8_t>(dev->vendor_id >> 8);
  config[2] = static_cast<uint8_t>(dev->device_id);
  config[3] = static_cast<uint8_t>(dev->device_id >> 8);
  size_t unit = size_t{1} << width;
  if (offset % unit != 0 || offset > sizeof(config) || count > (sizeof(config) - offset) / unit)
    return EFI_UNSUPPORTED;
  std::memcpy(buffer, config + offset, count * unit);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI pci_unsupported_config(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_WIDTH, UINT32, UINTN, void *) {
  return EFI_UNSUPPORTED;
}

}  // namespace

FakePciDevice::FakePciDevice(uint16_t vendor, uint16_t device) : protocol{}, vendor_id(vendor), device_id(device) {
  static_assert(offsetof(FakePciDevice, protocol) == 0);
  protocol.Pci.Read = pci_read;
  protocol.Pci.Write = pci_unsupported_config;
}

EFI_HANDLE FakePciDevice::install(FakeFirmware &fw) { return fw.install(&protocol); }

}  // namespace fake
