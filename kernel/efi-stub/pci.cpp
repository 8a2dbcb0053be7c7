#include "kernel/efi-stub/pci.h"

#include "efi/pci-io.h"
#include "kernel/boot/memory-ops.h"
#include "kernel/efi-stub/efi-call.h"
#include "kernel/efi-stub/efi32-protocols.h"
#include "kernel/efi-stub/printk.h"
#include "kernel/efi-stub/setup-data-chain.h"
#include "kernel/include/setup-data.h"

namespace zorva {

namespace {

using P = EFI_PCI_IO_PROTOCOL;
using P32 = EfiPciIo32;

constexpr uint32_t kPciCommand = 0x04;
constexpr uint32_t kPciClass = 0x0a;  // class and subclass
constexpr uint16_t kPciCommandBusMaster = 0x0004;
constexpr uint16_t kClassDisplayVga = 0x0300;
constexpr uint16_t kClassBridgePci = 0x0604;

// One 16-bit configuration-space access (Pci.Read / Pci.Write sit in a nested record,
// which fw_protocol_call cannot name).
EFI_STATUS config16(P *pci, bool write, uint32_t offset, uint16_t *value) {
  if (stub_native_firmware) {
    auto fn = write ? pci->Pci.Write : pci->Pci.Read;
    return fn(pci, EfiPciIoWidthUint16, offset, 1, value);
  }
  const auto *p32 = reinterpret_cast<const P32 *>(pci);
  return mixed::call(write ? p32->PciWrite : p32->PciRead, pci, EfiPciIoWidthUint16, offset, 1u, value);
}

// Natural-width outputs: 32-bit firmware writes the low halves of the zeroed values.
EFI_STATUS get_location(P *pci, uint64_t *segment, uint64_t *bus, uint64_t *device, uint64_t *function) {
  *segment = *bus = *device = *function = 0;
  return fw_protocol_call(pci, &P::GetLocation, &P32::GetLocation, segment, bus, device, function);
}

P *pci_io_of(EFI_HANDLE handle) {
  P *pci = nullptr;
  if (EFI_ERROR(fw_handle_protocol(handle, &pci))) return nullptr;
  return pci;
}

// The node of one device's ROM, or null (after its message) when a step failed.
pci_setup_rom *rom_node(P *pci, const void *image, uint64_t size) {
  void *pool = nullptr;
  if (EFI_ERROR(fw_allocate_pool(EfiLoaderData, sizeof(pci_setup_rom) + size, &pool))) {
    stub_printk("\0013ERROR: Failed to allocate memory for 'rom'\n");
    return nullptr;
  }
  auto *rom = static_cast<pci_setup_rom *>(pool);
  memset(rom, 0, sizeof(*rom));
  rom->data.type = SETUP_PCI;
  rom->data.len = uint32_t(sizeof(pci_setup_rom) + size - sizeof(setup_data));
  rom->pcilen = size;

  // The node is packed: read into locals, then store.
  uint16_t vendor = 0, devid = 0;
  uint64_t segment, bus, device, function;
  const char *failed = nullptr;
  if (EFI_ERROR(config16(pci, false, 0, &vendor)))
    failed = "\0013ERROR: Failed to read rom->vendor\n";
  else if (EFI_ERROR(config16(pci, false, 2, &devid)))
    failed = "\0013ERROR: Failed to read rom->devid\n";
  if (failed || EFI_ERROR(get_location(pci, &segment, &bus, &device, &function))) {
    if (failed) stub_printk(failed);
    (void)fw_free_pool(rom);
    return nullptr;
  }
  rom->vendor = vendor;
  rom->devid = devid;
  rom->segment = segment;
  rom->bus = bus;
  rom->device = device;
  rom->function = function;
  memcpy(reinterpret_cast<uint8_t *>(rom) + PCI_SETUP_ROM_ROMDATA_OFFSET, image, size);
  return rom;
}

}  // namespace

void stub_setup_pci_roms(boot_params *bp) {
  UINTN count = 0;
  EFI_HANDLE *handles = nullptr;
  if (EFI_ERROR(fw_locate_handle_buffer(P::guid, &count, &handles))) {
    if (handles) (void)fw_free_pool(handles);
    return;
  }
  for (UINTN i = 0; i < count; i++) {
    P *pci = pci_io_of(fw_handle_at(handles, i));
    if (!pci) continue;
    const void *image = fw_field(pci, &P::RomImage, &P32::RomImage);
    const uint64_t size = fw_field(pci, &P::RomSize, &P32::RomSize);
    if (!image || size == 0 || size > kPciRomMaxSize) continue;
    pci_setup_rom *rom = rom_node(pci, image, size);
    if (rom) stub_append_setup_data(bp, &rom->data);
  }
  (void)fw_free_pool(handles);
}

void stub_disable_bridge_busmaster() {
  UINTN count = 0;
  EFI_HANDLE *handles = nullptr;
  if (EFI_ERROR(fw_locate_handle_buffer(P::guid, &count, &handles))) {
    stub_printk("\0013ERROR: Failed to locate PCI I/O handles\n");
    return;
  }

  // Drivers of devices behind bridges stop first (display controllers keep theirs, so the
  // console stays), as a device they drive may be mastering the bus through its bridge.
  for (UINTN i = 0; i < count; i++) {
    const EFI_HANDLE handle = fw_handle_at(handles, i);
    P *pci = pci_io_of(handle);
    if (!pci) continue;
    uint64_t segment, bus, device, function;
    uint16_t class_code = 0;
    if (EFI_ERROR(get_location(pci, &segment, &bus, &device, &function))) continue;
    if (EFI_ERROR(config16(pci, false, kPciClass, &class_code))) continue;
    if (bus == 0 || class_code == kClassDisplayVga) continue;
    (void)fw_disconnect_controller(handle, nullptr, nullptr);
  }

  for (UINTN i = 0; i < count; i++) {
    P *pci = pci_io_of(fw_handle_at(handles, i));
    if (!pci) continue;
    uint16_t class_code = 0, command = 0;
    if (EFI_ERROR(config16(pci, false, kPciClass, &class_code)) || class_code != kClassBridgePci) continue;
    if (EFI_ERROR(config16(pci, false, kPciCommand, &command)) || !(command & kPciCommandBusMaster)) continue;
    command &= uint16_t(~kPciCommandBusMaster);
    if (EFI_ERROR(config16(pci, true, kPciCommand, &command)))
      stub_printk("\0013ERROR: Failed to disable PCI busmastering\n");
  }
  (void)fw_free_pool(handles);
}

}  // namespace zorva
