// Fixture of the EFI stub's step tests: the options and their one-per-boot state reset
// around each test, on top of zorva's fake-firmware fixture.
#pragma once

#include <string>
#include <vector>

#include "kernel/boot/soft-reserve.h"
#include "kernel/efi-stub/load-options.h"
#include "kernel/efi-stub/options.h"
#include "kernel/efi-stub/video-option.h"
#include "tests/fakes/zorva/firmware-test.h"

namespace efi_stub_test {

// Resets the options and their one-per-boot state around each test.
template <class Firmware = fake::FakeFirmware>
class StepsTest : public fake::ZorvaFirmwareTest<Firmware> {
 protected:
  void SetUp() override {
    fake::ZorvaFirmwareTest<Firmware>::SetUp();
    reset();
  }
  void TearDown() override {
    reset();
    fake::ZorvaFirmwareTest<Firmware>::TearDown();
  }
  static void reset() {
    zorva::stub_options = {};
    zorva::stub_video_option = {};
    zorva::nosoftreserve = false;
    zorva::stub_load_options_warned = false;
  }
};

// Bytes of a UTF-16 text (no NUL unless it holds one).
inline std::vector<uint8_t> utf16_bytes(const std::u16string &s) {
  std::vector<uint8_t> out;
  for (char16_t c : s) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  return out;
}

}  // namespace efi_stub_test
