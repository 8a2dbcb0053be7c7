#include "tests/fakes/fake-pci-io.h"

#include <cstring>

namespace fake {

namespace {

FakePciDevice *device_of(EFI_PCI_IO_PROTOCOL *self) { return reinterpret_cast<FakePciDevice *>(self); }

bool in_space(EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset, UINTN count) {
  const size_t unit = size_t{1} << width;
  return offset % unit == 0 && offset <= 256 && count <= (256 - offset) / unit;
}

EFI_STATUS EFIAPI pci_read(EFI_PCI_IO_PROTOCOL *self, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset, UINTN count,
                           void *buffer) {
  FakePciDevice *dev = device_of(self);
  dev->reads++;
  if (dev->read_status != EFI_SUCCESS) return dev->read_status;
  if (offset == dev->read_fail_offset) return EFI_DEVICE_ERROR;
  if (!buffer || width > EfiPciIoWidthUint64) return EFI_INVALID_PARAMETER;
  if (!in_space(width, offset, count)) return EFI_UNSUPPORTED;
  std::memcpy(buffer, dev->config + offset, count << width);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI pci_write(EFI_PCI_IO_PROTOCOL *self, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset, UINTN count,
                            void *buffer) {
  FakePciDevice *dev = device_of(self);
  dev->writes++;
  if (dev->write_status != EFI_SUCCESS) return dev->write_status;
  if (!buffer || width > EfiPciIoWidthUint64) return EFI_INVALID_PARAMETER;
  if (!in_space(width, offset, count)) return EFI_UNSUPPORTED;
  std::memcpy(dev->config + offset, buffer, count << width);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI pci_get_location(EFI_PCI_IO_PROTOCOL *self, UINTN *segment, UINTN *bus, UINTN *device,
                                   UINTN *function) {
  FakePciDevice *dev = device_of(self);
  if (!segment || !bus || !device || !function) return EFI_INVALID_PARAMETER;
  if (dev->location_status != EFI_SUCCESS) return dev->location_status;
  *segment = dev->segment;
  *bus = dev->bus;
  *device = dev->device;
  *function = dev->function;
  return EFI_SUCCESS;
}

}  // namespace

FakePciDevice::FakePciDevice(uint16_t vendor, uint16_t device) : protocol{}, vendor_id(vendor), device_id(device) {
  static_assert(offsetof(FakePciDevice, protocol) == 0);
  protocol.Pci.Read = pci_read;
  protocol.Pci.Write = pci_write;
  protocol.GetLocation = pci_get_location;
}

EFI_HANDLE FakePciDevice::install(FakeFirmware &fw) {
  config[0] = uint8_t(vendor_id);
  config[1] = uint8_t(vendor_id >> 8);
  config[2] = uint8_t(device_id);
  config[3] = uint8_t(device_id >> 8);
  config[0x0a] = uint8_t(class_code);
  config[0x0b] = uint8_t(class_code >> 8);
  protocol.RomSize = rom.size();
  protocol.RomImage = rom.empty() ? nullptr : rom.data();
  return fw.install(&protocol);
}

}  // namespace fake
