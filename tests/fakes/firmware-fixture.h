// GoogleTest fixture around one FakeFirmware (or a subclass), for either program: on
// teardown it fails the test for leaked pool buffers or pages. It installs nothing; the
// program's own fixture puts the tables where that program looks for them
// (tests/fakes/stub/firmware-test.h, tests/fakes/zorva/firmware-test.h).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/fakes/fake-firmware.h"

namespace fake {

template <class Firmware = FakeFirmware>
class FirmwareFixture : public ::testing::Test {
 protected:
  void TearDown() override { fw.expect_no_leaks(); }

  // Runs f, which must end in a halt (a long Stall, ResetSystem).
  template <class F>
  void expect_halt(F &&f) {
    EXPECT_THROW(f(), Halted);
    EXPECT_TRUE(fw.halted);
  }

  // ConOut's text so far, with anything outside ASCII as '?'.
  std::string console_utf8() const {
    std::string s;
    for (char16_t c : fw.console_text()) s += c < 0x80 ? static_cast<char>(c) : '?';
    return s;
  }

  Firmware fw;
};

}  // namespace fake
