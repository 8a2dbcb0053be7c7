// GoogleTest fixture that installs a FakeFirmware (or a subclass) as corvane::ST/BS/RT,
// resets the runtime's globals (log level, message count, assertion flag), and on teardown
// fails the test for leaked pool buffers or pages and restores what was there before.
//
//   class MyTest : public fake::FirmwareTest<> {};          // plain fake
//   class MyTest : public fake::FirmwareTest<MyFake> {};    // with overridden members
//   expect_halt([] { corvane::xmalloc(1); });              // the call must halt
#pragma once

#include <gtest/gtest.h>

#include "boot/efi-log.h"
#include "boot/util.h"
#include "tests/fakes/fake-firmware.h"

namespace fake {

template <class Firmware = FakeFirmware>
class FirmwareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_st_ = corvane::ST;
    saved_bs_ = corvane::BS;
    saved_rt_ = corvane::RT;
    corvane::ST = fw.system_table();
    corvane::BS = fw.boot_services();
    corvane::RT = fw.runtime_services();
    corvane::log_max_level = corvane::LOG_INFO;
    corvane::log_message_count = 0;
    corvane::assertion_in_progress = false;
  }

  void TearDown() override {
    fw.expect_no_leaks();
    corvane::ST = saved_st_;
    corvane::BS = saved_bs_;
    corvane::RT = saved_rt_;
    corvane::log_max_level = corvane::LOG_INFO;
    corvane::log_message_count = 0;
    corvane::assertion_in_progress = false;
  }

  // Runs f, which must end in a halt (stall_forever, ResetSystem).
  template <class F>
  void expect_halt(F &&f) {
    EXPECT_THROW(f(), Halted);
    EXPECT_TRUE(fw.halted);
  }

  std::string console_utf8() const {
    std::string s;
    for (char16_t c : fw.console_text()) s += c < 0x80 ? static_cast<char>(c) : '?';
    return s;
  }

  Firmware fw;

 private:
  EFI_SYSTEM_TABLE *saved_st_ = nullptr;
  EFI_BOOT_SERVICES *saved_bs_ = nullptr;
  EFI_RUNTIME_SERVICES *saved_rt_ = nullptr;
};

}  // namespace fake
