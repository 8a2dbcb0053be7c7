// SMBIOS measurement into PCR 1: the system (type 1), baseboard (type 2) and OEM-string
// (type 11) structures, once per boot.
//
// API summary
//   measure_smbios_object(p, size, &ctx)   measures one structure when its type is one of
//                                          the three; always true (the walk goes on).
//   measure_smbios_raw(p, size, tag, description, &ctx)  one tagged PCR 1 measurement.
//   measure_smbios()                       run's step: the walk over the firmware's table
//                                          and the LoaderPcrSMBIOS marker.
#pragma once

#include <cstddef>
#include <cstdint>

#include "efi/smbios.h"

namespace corvane {

struct SmbiosMeasureContext {
  bool measured;  // at least one structure reached a register
  bool failed;    // at least one measurement failed
};

// Offset of the Wake-up Type byte of a type-1 structure: it changes with how the machine
// was woken, so it is measured as 0.
inline constexpr size_t SMBIOS_TYPE1_WAKE_UP_TYPE_OFFSET = 24;

// size covers the formatted area and the string set. A type-1 structure is measured from a
// copy with the Wake-up Type byte cleared when both its length and size exceed 24 bytes;
// the firmware's table is never written.
bool measure_smbios_object(const SmbiosHeader *p, size_t size, SmbiosMeasureContext *ctx);

void measure_smbios_raw(const void *p, size_t size, uint32_t event_id, const char16_t *description,
                        SmbiosMeasureContext *ctx);

// Only with a usable TPM or CC protocol and without LoaderPcrSMBIOS: walks the structures
// in table order up to the first of type 127, and sets LoaderPcrSMBIOS to "1" when
// something was measured and nothing failed.
void measure_smbios();

}  // namespace corvane
