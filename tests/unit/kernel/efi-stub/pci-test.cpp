// PCI option ROMs as setup_data nodes, and bus mastering switched off on bridges.
#include "kernel/efi-stub/pci.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/include/setup-data.h"
#include "tests/fakes/fake-pci-io.h"
#include "tests/unit/kernel/efi-stub/steps-fixture.h"

namespace {

using namespace zorva;

// Checks two passes over PCI devices: stub_setup_pci_roms, which chains a copy of each option ROM
// onto the setup_data list, and stub_disable_bridge_busmaster, which detaches drivers and clears a
// command bit on bridges. Fake devices are installed as protocol handles in the fake firmware, and
// the stub finds them there. The results show in the list hanging off bp, in the devices' command
// registers, in the recorded disconnects and on the console. ROM nodes stay allocated after the
// call, so the fixture frees them.
struct DisconnectFirmware : fake::FakeFirmware {
  EFI_STATUS DisconnectController(EFI_HANDLE controller, EFI_HANDLE driver, EFI_HANDLE child) override {
    // A null driver and a null child ask the firmware to detach the controller from whatever
    // drivers and children it has.
    EXPECT_EQ(driver, nullptr);
    EXPECT_EQ(child, nullptr);
    disconnected.push_back(controller);
    return EFI_SUCCESS;
  }
  std::vector<EFI_HANDLE> disconnected;
};

class PciTest : public efi_stub_test::StepsTest<DisconnectFirmware> {
 protected:
  // The devices are held by pointer, so a returned reference stays valid while later calls grow
  // the vector.
  fake::FakePciDevice &device(uint16_t vendor, uint16_t devid) {
    devices.push_back(std::make_unique<fake::FakePciDevice>(vendor, devid));
    return *devices.back();
  }
  // Walks the list from the boot parameters until next is 0. Each node is cast to pci_setup_rom,
  // so its ROM fields mean something just for nodes of type SETUP_PCI.
  std::vector<const pci_setup_rom *> nodes() const {
    std::vector<const pci_setup_rom *> out;
    for (uint64_t n = bp.hdr.setup_data; n; n = reinterpret_cast<const setup_data *>(n)->next)
      out.push_back(reinterpret_cast<const pci_setup_rom *>(n));
    return out;
  }
  void free_nodes() {
    // nodes() has collected the whole list before the first free, so no next field is read from
    // freed memory.
    for (const pci_setup_rom *n : nodes())
      if (n->data.type == SETUP_PCI) (void)fw.FreePool(const_cast<pci_setup_rom *>(n));
  }
  void TearDown() override {
    free_nodes();
    StepsTest::TearDown();
  }

  std::vector<std::unique_ptr<fake::FakePciDevice>> devices;
  boot_params bp{};
};

TEST_F(PciTest, CopiesEachRomIntoANodeAfterTheEarlierOnes) {
  // This node lives on the stack and must be off the list before TearDown walks it.
  setup_data earlier{};
  earlier.type = SETUP_E820_EXT;
  bp.hdr.setup_data = reinterpret_cast<uintptr_t>(&earlier);

  fake::FakePciDevice &vga = device(0x1234, 0x1111);
  vga.rom.assign(0x10000, 0);
  vga.rom[0] = 0x55;
  vga.rom[1] = 0xaa;
  // A nonzero last byte makes the comparison notice a copy that stops short of the full 0x10000
  // bytes.
  vga.rom.back() = 0x77;
  vga.segment = 0, vga.bus = 0, vga.device = 2, vga.function = 0;
  vga.install(fw);
  device(0x8086, 0x2922).install(fw);  // no ROM
  fake::FakePciDevice &nic = device(0x1af4, 0x1000);
  // Three bytes without the 0x55 0xaa start: the contents are copied without being checked.
  nic.rom = {1, 2, 3};
  nic.segment = 1, nic.bus = 5, nic.device = 3, nic.function = 7;
  nic.install(fw);

  stub_setup_pci_roms(&bp);
  bp.hdr.setup_data = earlier.next;  // the fixture frees from the first ROM node on
  ASSERT_NE(earlier.next, 0u);
  const std::vector<const pci_setup_rom *> roms = nodes();
  ASSERT_EQ(roms.size(), 2u);
  struct Want {
    uint16_t vendor, devid;
    uint64_t size, segment, bus, device, function;
    const std::vector<uint8_t> *rom;
  } want[] = {{0x1234, 0x1111, 0x10000, 0, 0, 2, 0, &vga.rom}, {0x1af4, 0x1000, 3, 1, 5, 3, 7, &nic.rom}};
  for (size_t i = 0; i < 2; i++) {
    const pci_setup_rom &r = *roms[i];
    // The unary plus makes a temporary value, because EXPECT_EQ binds references, which a packed
    // field does not allow.
    EXPECT_EQ(+r.data.type, SETUP_PCI);
    // The node header is 64 bytes, and len leaves out the 16 bytes of setup_data in front. The
    // 3-byte ROM gives len 51 in an allocation of 67 bytes.
    EXPECT_EQ(+r.data.len, want[i].size + 48);
    EXPECT_EQ(+r.pcilen, want[i].size);
    EXPECT_EQ(+r.vendor, want[i].vendor);
    EXPECT_EQ(+r.devid, want[i].devid);
    EXPECT_EQ(+r._pad, 0u);
    EXPECT_EQ(+r.segment, want[i].segment);
    EXPECT_EQ(+r.bus, want[i].bus);
    EXPECT_EQ(+r.device, want[i].device);
    EXPECT_EQ(+r.function, want[i].function);
    EXPECT_EQ(0, memcmp(reinterpret_cast<const uint8_t *>(&r) + 64, want[i].rom->data(), want[i].size));
    EXPECT_EQ(fw.pool_size(&r), 64 + want[i].size);
  }
  EXPECT_EQ(fw.live_pool_count(), 2u);  // the handle buffer is freed
}

// An oversized ROM and a device without a location are skipped silently, while a failed vendor or
// device id read is reported. In each case the list stays empty and no pool memory remains. An
// offset of 0xffffffff makes no read fail.
TEST_F(PciTest, SkipsRomsOutsideTheLimitsAndDevicesThatFailAStep) {
  struct Case {
    const char *what;
    size_t rom_size;
    UINT32 fail_offset;
    EFI_STATUS location;
    const char *console;
  } cases[] = {
      {"16 MiB + 1", 0x1000001, 0xffffffff, EFI_SUCCESS, ""},
      {"vendor unreadable", 16, 0, EFI_SUCCESS, "EFI stub: ERROR: Failed to read rom->vendor\r\n"},
      {"device id unreadable", 16, 2, EFI_SUCCESS, "EFI stub: ERROR: Failed to read rom->devid\r\n"},
      {"no location", 16, 0xffffffff, EFI_DEVICE_ERROR, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fw.clear_console();
    fake::FakePciDevice &d = device(1, 2);
    d.rom.assign(c.rom_size, 0x11);
    d.read_fail_offset = c.fail_offset;
    d.location_status = c.location;
    EFI_HANDLE h = d.install(fw);
    stub_setup_pci_roms(&bp);
    EXPECT_EQ(+bp.hdr.setup_data, 0u);
    EXPECT_EQ(console_utf8(), c.console);
    EXPECT_EQ(fw.live_pool_count(), 0u);
    // Removed again so that the next row's scan meets its own device alone.
    ASSERT_EQ(fw.boot_services()->UninstallProtocolInterface(h, &EFI_PCI_IO_PROTOCOL::guid, &d.protocol),
              EFI_SUCCESS);
  }

  // Exactly 16 MiB is copied.
  fake::FakePciDevice &big = device(1, 2);
  big.rom.assign(0x1000000, 0x22);
  big.install(fw);
  stub_setup_pci_roms(&bp);
  ASSERT_EQ(nodes().size(), 1u);
  EXPECT_EQ(+nodes()[0]->pcilen, 0x1000000u);
}

// Two independent rules meet in this table. A device off bus 0 is disconnected unless its class is
// 0x0300; a device of class 0x0604 loses bit 0x0004 of its command, so 0x0007 becomes 0x0003 and
// 0x0006 becomes 0x0002.
TEST_F(PciTest, DisablingEarlyDmaDisconnectsDevicesBehindBridgesThenClearsBridgeBusMastering) {
  struct Dev {
    uint16_t class_code;
    UINTN bus;
    uint16_t command;
    bool disconnected;
    uint16_t command_after;
  } table[] = {
      {0x0604, 0, 0x0007, false, 0x0003},  // root-bus bridge: bus mastering cleared
      {0x0604, 1, 0x0006, true, 0x0002},   // a bridge behind a bridge: both
      {0x0604, 0, 0x0003, false, 0x0003},  // a bridge without bus mastering: untouched
      {0x0200, 1, 0x0007, true, 0x0007},   // a NIC behind a bridge: disconnected only
      {0x0300, 2, 0x0007, false, 0x0007},  // a display controller keeps its driver
      {0x0200, 0, 0x0007, false, 0x0007},  // on the root bus: left alone
  };
  std::vector<EFI_HANDLE> handles;
  for (const Dev &d : table) {
    fake::FakePciDevice &dev = device(0x8086, 0x1);
    dev.class_code = d.class_code;
    dev.bus = d.bus;
    dev.set_command(d.command);
    handles.push_back(dev.install(fw));
  }
  stub_disable_bridge_busmaster();
  std::vector<EFI_HANDLE> want_disconnected;
  for (size_t i = 0; i < std::size(table); i++) {
    if (table[i].disconnected) want_disconnected.push_back(handles[i]);
    // devices was filled in table order, so index i names the same device in both.
    EXPECT_EQ(devices[i]->command(), table[i].command_after) << i;
  }
  // The comparison includes order: rows 1 and 3, as they were installed.
  EXPECT_EQ(fw.disconnected, want_disconnected);
  EXPECT_EQ(console_utf8(), "");
}

TEST_F(PciTest, BusMasterFailuresAreReported) {
  // With no device installed yet, the search for handles itself fails and is reported.
  stub_disable_bridge_busmaster();
  EXPECT_EQ(console_utf8(), "EFI stub: ERROR: Failed to locate PCI I/O handles\r\n");

  fw.clear_console();
  fake::FakePciDevice &bridge = device(0x1b36, 0x000c);
  bridge.class_code = 0x0604;
  // The bit has to be set, because a bridge without it would need no write and the refused write
  // would go unnoticed.
  bridge.set_command(0x0004);
  bridge.write_status = EFI_DEVICE_ERROR;
  bridge.install(fw);
  fake::FakePciDevice &unreadable = device(0x1b36, 0x000c);
  // A device that cannot be read is passed over without a message, so the console shows the
  // bridge's failure alone.
  unreadable.read_status = EFI_DEVICE_ERROR;
  unreadable.install(fw);
  stub_disable_bridge_busmaster();
  EXPECT_EQ(console_utf8(), "EFI stub: ERROR: Failed to disable PCI busmastering\r\n");
  EXPECT_TRUE(fw.disconnected.empty());
}

}  // namespace
