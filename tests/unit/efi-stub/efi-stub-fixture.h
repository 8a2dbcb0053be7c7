// Fixture for the EFI stub's host tests: the fake firmware installed as zorva's system
// table (64-bit firmware), the stub's module state reset before and after each test.
#pragma once

#include "kernel/efi-stub/efi-call.h"
#include "kernel/efi-stub/printk.h"
#include "tests/fakes/fake-firmware-fixture.h"

namespace efi_stub_test {

inline void reset_stub_state(EFI_SYSTEM_TABLE *systab) {
  zorva::stub_systab = systab;
  zorva::stub_native_firmware = 1;
  zorva::stub_loaded_image = nullptr;
  zorva::stub_dxe_services = nullptr;
  zorva::stub_memattr_protocol = nullptr;
  zorva::stub_mem_override_option = nullptr;
  zorva::stub_log_level = 5;
}

template <class Firmware = fake::FakeFirmware>
class StubTest : public fake::FirmwareTest<Firmware> {
 protected:
  void SetUp() override {
    fake::FirmwareTest<Firmware>::SetUp();
    reset_stub_state(this->fw.system_table());
  }
  void TearDown() override {
    reset_stub_state(nullptr);
    fake::FirmwareTest<Firmware>::TearDown();
  }
};

}  // namespace efi_stub_test
