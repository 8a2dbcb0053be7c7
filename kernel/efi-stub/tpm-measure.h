// PCR 9 measurements of the EFI stub: tagged events with 8-bit descriptions, through the
// TCG2 protocol when it exists, else through the confidential-computing protocol.
#pragma once

#include <cstddef>
#include <cstdint>

#include "efi/efi.h"

namespace zorva {

enum StubTaggedEvent : int {
  STUB_EVENT_INITRD = 0,        // "Zorva initrd"
  STUB_EVENT_LOAD_OPTIONS = 1,  // "LOADED_IMAGE::LoadOptions"
};

struct StubTaggedEventRow {
  uint32_t pcr;
  uint32_t event_id;
  uint32_t description_size;  // NUL included
  char description[52];
};
static_assert(sizeof(StubTaggedEventRow) == 64);

inline constexpr StubTaggedEventRow stub_tagged_event_table[2] = {
    {9, 0x8f3b22ec, 13, "Zorva initrd"},
    {9, 0x8f3b22ed, 26, "LOADED_IMAGE::LoadOptions"},
};

inline constexpr uint32_t kTaggedEventRecordOverhead = 26;  // event header 18 + tag header 8

// Bytes of the event record of a row.
constexpr size_t stub_tagged_event_record_size(int row) {
  return stub_tagged_event_table[row].description_size + kTaggedEventRecordOverhead;
}

// Writes the record of a row (EFI_TCG2_EVENT with an EV_EVENT_TAG payload; the
// confidential-computing record has the same bytes) with the given register index into
// out, which holds stub_tagged_event_record_size(row) bytes.
void stub_build_tagged_event(uint8_t *out, uint32_t register_index, int row);

// Measures [address, address + size) into PCR 9 as the row's tagged event. EFI_UNSUPPORTED
// when neither measurement protocol exists (no message); other failures warn and return
// their status.
EFI_STATUS stub_measure_tagged_event(uint64_t address, uint64_t size, int row);

}  // namespace zorva
