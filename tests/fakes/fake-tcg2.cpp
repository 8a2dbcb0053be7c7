// The fake measurement protocols (see fake-tcg2.h).
#include "tests/fakes/fake-tcg2.h"

#include <gtest/gtest.h>

#include <cstring>

namespace fake {

// The protocol functions are static and receive only the protocol pointer, so they reach the
// object through this. Each compares self with the address of the object's own member, which also
// catches a call through a copied protocol.
FakeMeasurement *FakeMeasurement::active_ = nullptr;

UINT32 fake_cc_mr_of_pcr(UINT32 pcr) {
  if (pcr == 0) return 0;
  if (pcr == 1 || pcr == 7) return 1;
  if (pcr >= 2 && pcr <= 6) return 2;
  if (pcr >= 8 && pcr <= 15) return 3;
  return UINT32_MAX;
}

namespace {

// Size (4) + HeaderSize (4) + HeaderVersion (2) + index (4) + event type (4) = 18 bytes, without
// padding.
constexpr size_t RECORD_HEAD = 18;

// Copies because the offsets used, 18 and 22, need not be aligned for a 32-bit read. A read past
// the end gives 0, which looks the same as a stored 0.
uint32_t read32(const std::vector<uint8_t> &v, size_t at) {
  uint32_t x = 0;
  if (at + 4 <= v.size()) std::memcpy(&x, v.data() + at, 4);
  return x;
}

// n counts bytes and includes the NUL: 8 bytes become 4 units, and 3 remain after the pop. If the
// last unit is not NUL the test fails, but that unit is dropped all the same.
std::u16string utf16_with_nul(const std::vector<uint8_t> &bytes, size_t at, size_t n) {
  if (at + n > bytes.size() || n < 2 || n % 2 != 0) {
    ADD_FAILURE() << "event data of " << n << " bytes is no UTF-16 text with its NUL";
    return {};
  }
  std::u16string s(n / 2, u'\0');
  std::memcpy(s.data(), bytes.data() + at, n);
  if (s.back() != u'\0') ADD_FAILURE() << "event description without its NUL";
  s.pop_back();
  return s;
}

}  // namespace

std::vector<uint8_t> MeasuredEvent::event_data() const {
  if (record.size() < RECORD_HEAD) return {};
  return std::vector<uint8_t>(record.begin() + RECORD_HEAD, record.end());
}

std::u16string MeasuredEvent::description() const {
  // A tagged event starts with its id at offset 18 and its data size at 22, so the text starts at
  // 26 and the stored size gives its length. For other types the text is the rest of the record,
  // whose size extend has checked to be at least 18.
  if (event_type == EV_EVENT_TAG) return utf16_with_nul(record, RECORD_HEAD + 8, read32(record, RECORD_HEAD + 4));
  return utf16_with_nul(record, RECORD_HEAD, record.size() - RECORD_HEAD);
}

uint32_t MeasuredEvent::tag_id() const {
  // Not fatal: for another event type the test fails, yet the first four data bytes are still
  // returned.
  EXPECT_EQ(event_type, EV_EVENT_TAG);
  return read32(record, RECORD_HEAD);
}

FakeMeasurement::FakeMeasurement() {
  tcg2.GetCapability = &tcg2_get_capability;
  tcg2.GetActivePcrBanks = &tcg2_get_active_pcr_banks;
  tcg2.HashLogExtendEvent = &tcg2_hash_log_extend_event;
  cc.GetCapability = &cc_get_capability;
  cc.HashLogExtendEvent = &cc_hash_log_extend_event;
  cc.MapPcrToMrIndex = &cc_map_pcr_to_mr_index;
  active_ = this;
}

FakeMeasurement::~FakeMeasurement() {
  // Clears the pointer only if it is still this object's, so destroying an older object leaves a
  // newer one active.
  if (active_ == this) active_ = nullptr;
}

EFI_HANDLE FakeMeasurement::install_tcg2(FakeFirmware &fw) { return fw.install(&tcg2); }
EFI_HANDLE FakeMeasurement::install_cc(FakeFirmware &fw) { return fw.install(&cc); }

// Returns copies in call order; later events do not appear in a list already taken.
std::vector<MeasuredEvent> FakeMeasurement::tcg2_events() const {
  std::vector<MeasuredEvent> r;
  for (const auto &e : events)
    if (!e.cc) r.push_back(e);
  return r;
}

std::vector<MeasuredEvent> FakeMeasurement::cc_events() const {
  std::vector<MeasuredEvent> r;
  for (const auto &e : events)
    if (e.cc) r.push_back(e);
  return r;
}

EFI_STATUS EFIAPI FakeMeasurement::tcg2_get_active_pcr_banks(EFI_TCG2_PROTOCOL *self, UINT32 *banks) {
  if (!active_ || self != &active_->tcg2 || !banks) return EFI_INVALID_PARAMETER;
  *banks = active_->active_pcr_banks;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeMeasurement::tcg2_get_capability(EFI_TCG2_PROTOCOL *self,
                                                       EFI_TCG2_BOOT_SERVICE_CAPABILITY *cap) {
  if (!active_ || self != &active_->tcg2) {
    ADD_FAILURE() << "TCG2 GetCapability called with a foreign This";
    return EFI_INVALID_PARAMETER;
  }
  FakeMeasurement &m = *active_;
  // Counted before the other checks, so calls that end in an error count too, but not those with a
  // foreign self.
  m.tcg2_capability_calls++;
  if (!cap) return EFI_INVALID_PARAMETER;
  // The caller must fill in Size before the call. This check comes first, so a small buffer hides
  // a failure set in tcg2_capability_status.
  if (cap->Size < sizeof(*cap)) return EFI_BUFFER_TOO_SMALL;
  if (EFI_ERROR(m.tcg2_capability_status)) return m.tcg2_capability_status;
  // Built aside and copied in one step, so the failing paths leave the caller's buffer untouched.
  // The whole structure is written even when a test sets tcg2_capability_size to a smaller value.
  EFI_TCG2_BOOT_SERVICE_CAPABILITY c{};
  c.Size = m.tcg2_capability_size;
  c.StructureVersion = {1, 1};
  c.ProtocolVersion = m.tcg2_version;
  c.HashAlgorithmBitmap = 0x2;  // SHA-256
  c.SupportedEventLogs = EFI_TCG2_EVENT_LOG_FORMAT_TCG_2;
  c.TPMPresentFlag = m.tpm_present;
  c.MaxCommandSize = c.MaxResponseSize = 4096;
  c.NumberOfPCRBanks = 1;
  c.ActivePcrBanks = 0x2;
  *cap = c;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeMeasurement::cc_get_capability(EFI_CC_MEASUREMENT_PROTOCOL *self,
                                                     EFI_CC_BOOT_SERVICE_CAPABILITY *cap) {
  if (!active_ || self != &active_->cc) {
    ADD_FAILURE() << "CC GetCapability called with a foreign This";
    return EFI_INVALID_PARAMETER;
  }
  FakeMeasurement &m = *active_;
  m.cc_capability_calls++;
  if (!cap) return EFI_INVALID_PARAMETER;
  if (cap->Size < sizeof(*cap)) return EFI_BUFFER_TOO_SMALL;
  if (EFI_ERROR(m.cc_capability_status)) return m.cc_capability_status;
  EFI_CC_BOOT_SERVICE_CAPABILITY c{};
  c.Size = sizeof(c);
  c.StructureVersion = {1, 0};
  c.ProtocolVersion = {1, 0};
  c.HashAlgorithmBitmap = 0x4;  // SHA-384
  c.SupportedEventLogs = m.cc_event_logs;
  c.CcType = {EFI_CC_TYPE_TDX, 0};
  *cap = c;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeMeasurement::cc_map_pcr_to_mr_index(EFI_CC_MEASUREMENT_PROTOCOL *self, UINT32 pcr,
                                                          EFI_CC_MR_INDEX *mr) {
  if (!active_ || self != &active_->cc) {
    ADD_FAILURE() << "MapPcrToMrIndex called with a foreign This";
    return EFI_INVALID_PARAMETER;
  }
  FakeMeasurement &m = *active_;
  m.map_calls++;
  if (!mr) return EFI_INVALID_PARAMETER;
  if (EFI_ERROR(m.map_status)) return m.map_status;
  UINT32 r = fake_cc_mr_of_pcr(pcr);
  if (r == UINT32_MAX) return EFI_INVALID_PARAMETER;
  *mr = r;
  // Changes only on success. extend later takes its PCR from here: mapping PCR 7 gives MR 1, and
  // an event on index 1 is then recorded with pcr 7. Before the first mapping it is UINT32_MAX.
  m.last_mapped_pcr_ = pcr;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeMeasurement::tcg2_hash_log_extend_event(EFI_TCG2_PROTOCOL *self, UINT64 flags,
                                                              EFI_PHYSICAL_ADDRESS data, UINT64 len,
                                                              EFI_TCG2_EVENT *event) {
  if (!active_ || self != &active_->tcg2) {
    ADD_FAILURE() << "TCG2 HashLogExtendEvent called with a foreign This";
    return EFI_INVALID_PARAMETER;
  }
  return active_->extend(false, flags, data, len, event);
}

EFI_STATUS EFIAPI FakeMeasurement::cc_hash_log_extend_event(EFI_CC_MEASUREMENT_PROTOCOL *self, UINT64 flags,
                                                            EFI_PHYSICAL_ADDRESS data, UINT64 len,
                                                            EFI_CC_EVENT *event) {
  if (!active_ || self != &active_->cc) {
    ADD_FAILURE() << "CC HashLogExtendEvent called with a foreign This";
    return EFI_INVALID_PARAMETER;
  }
  return active_->extend(true, flags, data, len, event);
}

// Both protocols end here. The record is checked, then copied, then shown to verdict, and only
// then filed, so a malformed one reaches neither list.
EFI_STATUS FakeMeasurement::extend(bool is_cc, UINT64 flags, EFI_PHYSICAL_ADDRESS data, UINT64 len,
                                   const void *record) {
  if (!record) return EFI_INVALID_PARAMETER;
  // Both record types share the layout: Size, HeaderSize, HeaderVersion, index, type.
  const auto *head = static_cast<const EFI_TCG2_EVENT *>(record);
  if (head->Size < RECORD_HEAD || head->Header.HeaderSize != sizeof(EFI_TCG2_EVENT_HEADER) ||
      head->Header.HeaderVersion != 1)
    return EFI_INVALID_PARAMETER;
  UINT32 index = head->Header.PCRIndex;
  if (index > (is_cc ? 3u : 23u)) return EFI_INVALID_PARAMETER;
  if (data == 0 && len > 0) return EFI_INVALID_PARAMETER;

  MeasuredEvent e;
  e.cc = is_cc;
  e.flags = flags;
  e.index = index;
  e.pcr = is_cc ? last_mapped_pcr_ : index;
  e.event_type = head->Header.EventType;
  // The physical address is used directly as a host pointer.
  const auto *d = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(data));
  if (len > 0) e.data.assign(d, d + len);
  const auto *r = static_cast<const uint8_t *>(record);
  // Copies Size bytes from the start of the record, its head included, so the caller may free or
  // reuse its buffers afterwards.
  e.record.assign(r, r + head->Size);

  // An empty std::function throws when called, hence the test. Only error codes reject: a warning
  // status files the event as accepted, and the caller gets EFI_SUCCESS.
  EFI_STATUS s = verdict ? verdict(e) : EFI_SUCCESS;
  if (EFI_ERROR(s)) {
    rejected.push_back(std::move(e));
    return s;
  }
  events.push_back(std::move(e));
  return EFI_SUCCESS;
}

}  // namespace fake
