// The two measurement protocols for host tests: a TCG2 protocol (TPM 2.0) and the
// confidential-computing measurement protocol, recording every event they accept with
// the bytes hashed and the whole event record, in one timeline across both.
//
//   fake::FakeMeasurement m;
//   m.install_tcg2(fw);            // and/or m.install_cc(fw)
//   ... code under test ...
//   EXPECT_EQ(m.events[0].description(), u"smbios:type1");
//
// Checks follow the firmware: HashLogExtendEvent rejects a null record, a record whose
// Size is below its head, HeaderSize other than 14, HeaderVersion other than 1, a PCR
// above 23 (an MR above 3), and a null data address with a non-zero length, each with
// EFI_INVALID_PARAMETER. GetCapability answers EFI_BUFFER_TOO_SMALL when the caller's
// Size is below the record. The CC protocol maps PCRs as a TDX guest's firmware does
// (0 -> 0; 1, 7 -> 1; 2-6 -> 2; 8-15 -> 3; others are EFI_INVALID_PARAMETER).
// Only one FakeMeasurement exists at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "efi/cc-measurement.h"
#include "efi/tcg2.h"
#include "tests/fakes/fake-firmware.h"

namespace fake {

struct MeasuredEvent {
  bool cc;            // confidential-computing protocol, else TCG2
  UINT64 flags;
  UINT32 pcr;         // the PCR: PCRIndex, or for CC the PCR last mapped to an MR
  UINT32 index;       // PCRIndex, or MrIndex for CC
  UINT32 event_type;
  std::vector<uint8_t> data;    // the bytes hashed
  std::vector<uint8_t> record;  // the whole record as handed over

  // The bytes after the 18-byte record head.
  std::vector<uint8_t> event_data() const;
  // EV_IPL: the event data; EV_EVENT_TAG: the tagged event's data; as UTF-16 without
  // the terminating NUL (which must be there, or the test fails).
  std::u16string description() const;
  // EV_EVENT_TAG only: taggedEventID.
  uint32_t tag_id() const;
};

class FakeMeasurement {
 public:
  FakeMeasurement();
  ~FakeMeasurement();
  FakeMeasurement(const FakeMeasurement &) = delete;
  FakeMeasurement &operator=(const FakeMeasurement &) = delete;

  EFI_HANDLE install_tcg2(FakeFirmware &fw);
  EFI_HANDLE install_cc(FakeFirmware &fw);

  EFI_TCG2_PROTOCOL tcg2{};
  EFI_CC_MEASUREMENT_PROTOCOL cc{};

  // TCG2 GetCapability: the record it writes.
  EFI_STATUS tcg2_capability_status = EFI_SUCCESS;
  uint8_t tcg2_capability_size = sizeof(EFI_TCG2_BOOT_SERVICE_CAPABILITY);  // the Size it reports
  bool tpm_present = true;
  EFI_TCG2_VERSION tcg2_version = {1, 1};
  UINT32 active_pcr_banks = 0x2;  // GetActivePcrBanks: SHA-256 only

  // CC GetCapability and MapPcrToMrIndex.
  EFI_STATUS cc_capability_status = EFI_SUCCESS;
  UINT32 cc_event_logs = EFI_CC_EVENT_LOG_FORMAT_TCG_2;
  EFI_STATUS map_status = EFI_SUCCESS;  // a failure is returned instead of the mapping

  // Decides on every well-formed extension before it is recorded; a failure is returned
  // and nothing is recorded. Default: accept.
  std::function<EFI_STATUS(const MeasuredEvent &)> verdict;

  std::vector<MeasuredEvent> events;    // accepted, in call order
  std::vector<MeasuredEvent> rejected;  // refused by verdict
  unsigned tcg2_capability_calls = 0, cc_capability_calls = 0, map_calls = 0;

  std::vector<MeasuredEvent> tcg2_events() const;
  std::vector<MeasuredEvent> cc_events() const;

 private:
  static FakeMeasurement *active_;
  static EFI_STATUS EFIAPI tcg2_get_capability(EFI_TCG2_PROTOCOL *self, EFI_TCG2_BOOT_SERVICE_CAPABILITY *cap);
  static EFI_STATUS EFIAPI tcg2_get_active_pcr_banks(EFI_TCG2_PROTOCOL *self, UINT32 *banks);
  static EFI_STATUS EFIAPI tcg2_hash_log_extend_event(EFI_TCG2_PROTOCOL *self, UINT64 flags,
                                                      EFI_PHYSICAL_ADDRESS data, UINT64 len, EFI_TCG2_EVENT *event);
  static EFI_STATUS EFIAPI cc_get_capability(EFI_CC_MEASUREMENT_PROTOCOL *self, EFI_CC_BOOT_SERVICE_CAPABILITY *cap);
  static EFI_STATUS EFIAPI cc_hash_log_extend_event(EFI_CC_MEASUREMENT_PROTOCOL *self, UINT64 flags,
                                                    EFI_PHYSICAL_ADDRESS data, UINT64 len, EFI_CC_EVENT *event);
  static EFI_STATUS EFIAPI cc_map_pcr_to_mr_index(EFI_CC_MEASUREMENT_PROTOCOL *self, UINT32 pcr,
                                                  EFI_CC_MR_INDEX *mr);
  UINT32 last_mapped_pcr_ = UINT32_MAX;
  EFI_STATUS extend(bool cc, UINT64 flags, EFI_PHYSICAL_ADDRESS data, UINT64 len, const void *record);
};

// The MR the fake's CC protocol maps a PCR to (UINT32_MAX: none).
UINT32 fake_cc_mr_of_pcr(UINT32 pcr);

}  // namespace fake
