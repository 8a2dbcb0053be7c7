// Which serial port the firmware's console runs on, and whether there is one VirtIO console.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "boot/console.h"
#include "tests/fakes/fake-pci-io.h"
#include "tests/unit/boot/payload-support.h"

namespace {

using namespace payload_test;

TEST(SerialConsole, Table) {
  struct Row {
    const char *name;
    std::optional<Bytes> con_out;               // ConOut's own device path
    std::vector<std::optional<Bytes>> outputs;  // further text outputs
    EFI_STATUS status;
    uint32_t index;
    const char *message;
  } rows[] = {
      {"ConOut on COM2", serial_path(1), {}, EFI_SUCCESS, 1, "ConOut is a serial console (port index 1)."},
      {"ConOut on graphics: outputs are not searched", graphics_path(), {serial_path(0)}, EFI_NOT_FOUND, 0,
       "ConOut device path does not contain a PNP0501 UART node."},
      {"splitter over serial 0 and graphics", {}, {serial_path(0), graphics_path()}, EFI_SUCCESS, 0,
       "is a serial console (port index 0)."},
      {"two serial outputs, different ports", {}, {serial_path(0), serial_path(1)}, EFI_NOT_FOUND, 0,
       "Multiple serial consoles with different port indices found"},
      {"two serial outputs, same port", {}, {serial_path(1), serial_path(1)}, EFI_SUCCESS, 1,
       "is a serial console (port index 1)."},
      {"outputs without a serial path", {}, {std::nullopt, graphics_path()}, EFI_NOT_FOUND, 0,
       "No serial console found among text output handles."},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    RowFirmware<> f;
    ConsoleSetup setup;
    if (r.con_out) setup.give_con_out_path(f.fw, *r.con_out);
    for (const auto &o : r.outputs) setup.add_text_output(f.fw, o);
    uint32_t index = 0xffff;
    EXPECT_EQ(corvane::find_serial_console_index(&index), r.status);
    if (r.status == EFI_SUCCESS) EXPECT_EQ(index, r.index);
    EXPECT_NE(f.console().find(r.message), std::string::npos) << f.console();
  }
}

TEST(VirtioConsole, Table) {
  struct Dev {
    uint16_t vendor, device;
    EFI_STATUS read = EFI_SUCCESS;
  };
  struct Row {
    const char *name;
    std::vector<Dev> devices;
    bool expected;
  } rows[] = {
      {"no PCI devices", {}, false},
      {"one console", {{0x1af4, 0x1003}}, true},
      {"one console among other VirtIO devices", {{0x1af4, 0x1000}, {0x1af4, 0x1003}, {0x1af4, 0x1042}}, true},
      {"two consoles", {{0x1af4, 0x1003}, {0x1af4, 0x1003}}, false},
      {"another vendor's 1003", {{0x8086, 0x1003}}, false},
      {"an unreadable second console is skipped", {{0x1af4, 0x1003}, {0x1af4, 0x1003, EFI_DEVICE_ERROR}}, true},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    RowFirmware<> f;
    std::vector<std::unique_ptr<fake::FakePciDevice>> devices;
    for (const Dev &d : r.devices) {
      devices.push_back(std::make_unique<fake::FakePciDevice>(d.vendor, d.device));
      devices.back()->read_status = d.read;
      devices.back()->install(f.fw);
    }
    EXPECT_EQ(corvane::has_virtio_console_pci_device(), r.expected) << f.console();
  }
}

}  // namespace
