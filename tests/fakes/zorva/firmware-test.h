// zorva's fixture for its EFI call layer: the fake firmware installed as the kernel
// image's system table (64-bit firmware), the EFI stub's module state reset before and
// after each test, and the instruction seam's hooks (kernel/boot/cpu-seam.h) restored
// after each test, so a test may script them freely.
#pragma once

#include "kernel/boot/cpu-seam.h"
#include "kernel/efi-stub/efi-call.h"
#include "kernel/efi-stub/printk.h"
#include "tests/fakes/firmware-fixture.h"

namespace fake {

// The EFI stub's module state as a fresh entry on 64-bit firmware with this system table.
inline void reset_zorva_stub_state(EFI_SYSTEM_TABLE *systab) {
  zorva::stub_systab = systab;
  zorva::stub_native_firmware = 1;
  zorva::stub_loaded_image = nullptr;
  zorva::stub_dxe_services = nullptr;
  zorva::stub_memattr_protocol = nullptr;
  zorva::stub_mem_override_option = nullptr;
  zorva::stub_log_level = 5;
}

template <class Firmware = FakeFirmware>
class ZorvaFirmwareTest : public FirmwareFixture<Firmware> {
 protected:
  void SetUp() override {
    saved_hooks_ = zorva::cpu_hooks;
    reset_zorva_stub_state(this->fw.system_table());
  }
  void TearDown() override {
    reset_zorva_stub_state(nullptr);
    zorva::cpu_hooks = saved_hooks_;
    FirmwareFixture<Firmware>::TearDown();
  }

 private:
  zorva::CpuHooks saved_hooks_{};
};

}  // namespace fake
