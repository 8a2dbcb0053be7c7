// The stub's fixture: installs the fake firmware as corvane::ST/BS/RT, resets the
// runtime's globals (log level, message count, assertion flag), and on teardown checks for
// leaks and restores what was there before.
//
//   class MyTest : public fake::FirmwareTest<> {};          // plain fake
//   class MyTest : public fake::FirmwareTest<MyFake> {};    // with overridden members
//   expect_halt([] { corvane::xmalloc(1); });              // the call must halt
#pragma once

#include "boot/efi-log.h"
#include "boot/util.h"
#include "tests/fakes/firmware-fixture.h"

namespace fake {

template <class Firmware = FakeFirmware>
class FirmwareTest : public FirmwareFixture<Firmware> {
 protected:
  void SetUp() override {
    saved_st_ = corvane::ST;
    saved_bs_ = corvane::BS;
    saved_rt_ = corvane::RT;
    corvane::ST = this->fw.system_table();
    corvane::BS = this->fw.boot_services();
    corvane::RT = this->fw.runtime_services();
    reset_runtime();
  }

  void TearDown() override {
    FirmwareFixture<Firmware>::TearDown();
    corvane::ST = saved_st_;
    corvane::BS = saved_bs_;
    corvane::RT = saved_rt_;
    reset_runtime();
  }

 private:
  static void reset_runtime() {
    corvane::log_max_level = corvane::LOG_INFO;
    corvane::log_message_count = 0;
    corvane::assertion_in_progress = false;
  }

  EFI_SYSTEM_TABLE *saved_st_ = nullptr;
  EFI_BOOT_SERVICES *saved_bs_ = nullptr;
  EFI_RUNTIME_SERVICES *saved_rt_ = nullptr;
};

}  // namespace fake
