// Fakes for the EFI stub's step tests: a scripted memory map with ExitBootServices, the
// measurement protocols that record what they receive, and a loaded image with options.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "efi/cc-measurement.h"
#include "efi/tcg2.h"
#include "kernel/boot/soft-reserve.h"
#include "kernel/efi-stub/load-options.h"
#include "kernel/efi-stub/options.h"
#include "tests/unit/efi-stub/efi-stub-fixture.h"

namespace efi_stub_test {

// One measurement as the firmware received it.
struct Measurement {
  bool tcg2;  // else the confidential-computing protocol
  uint64_t flags;
  std::vector<uint8_t> data;
  std::vector<uint8_t> record;
};

// TCG2 and CC protocols that record every HashLogExtendEvent.
struct Measurers {
  static inline std::vector<Measurement> *log = nullptr;
  static inline uint32_t mr_index = 0;
  static inline EFI_STATUS map_status = EFI_SUCCESS;

  EFI_TCG2_PROTOCOL tcg2{};
  EFI_CC_MEASUREMENT_PROTOCOL cc{};
  std::vector<Measurement> events;

  static void record(bool tcg2, uint64_t flags, uint64_t data, uint64_t len, const void *event) {
    uint32_t size;
    std::memcpy(&size, event, 4);
    const auto *e = static_cast<const uint8_t *>(event);
    const auto *d = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(data));
    log->push_back({tcg2, flags, std::vector<uint8_t>(d, d + len), std::vector<uint8_t>(e, e + size)});
  }
  static EFI_STATUS EFIAPI tcg2_extend(EFI_TCG2_PROTOCOL *, UINT64 flags, EFI_PHYSICAL_ADDRESS data, UINT64 len,
                                       EFI_TCG2_EVENT *event) {
    record(true, flags, data, len, event);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI cc_extend(EFI_CC_MEASUREMENT_PROTOCOL *, UINT64 flags, EFI_PHYSICAL_ADDRESS data,
                                     UINT64 len, EFI_CC_EVENT *event) {
    record(false, flags, data, len, event);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI cc_map(EFI_CC_MEASUREMENT_PROTOCOL *, UINT32 pcr, EFI_CC_MR_INDEX *mr) {
    if (pcr != 9) return EFI_INVALID_PARAMETER;
    *mr = mr_index;
    return map_status;
  }

  Measurers() {
    log = &events;
    tcg2.HashLogExtendEvent = &tcg2_extend;
    cc.HashLogExtendEvent = &cc_extend;
    cc.MapPcrToMrIndex = &cc_map;
    mr_index = 0;
    map_status = EFI_SUCCESS;
  }
  ~Measurers() { log = nullptr; }
};

// Resets the options and their one-per-boot state around each test.
template <class Firmware = fake::FakeFirmware>
class StepsTest : public StubTest<Firmware> {
 protected:
  void SetUp() override {
    StubTest<Firmware>::SetUp();
    reset();
  }
  void TearDown() override {
    reset();
    StubTest<Firmware>::TearDown();
  }
  static void reset() {
    zorva::stub_options = {};
    zorva::nosoftreserve = false;
    zorva::stub_load_options_warned = false;
  }

  std::string console() const {
    std::string s;
    for (char16_t c : this->fw.console_text()) s += c < 0x80 ? static_cast<char>(c) : '?';
    return s;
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
