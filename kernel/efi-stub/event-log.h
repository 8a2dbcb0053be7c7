// The TPM event log as a configuration table: a copy of the firmware's log (TCG2, or the
// confidential-computing protocol's when there is no TPM) that outlives boot services.
#pragma once

#include <cstdint>

#include "efi/efi.h"
#include "efi/tpm-event-log-table.h"

namespace zorva {

void stub_event_log_install();

// Size of a crypto-agile event, from the digest sizes the log's first event (its header,
// which lists the algorithms) gives; 0 when the header is not one, lists more algorithms
// than it holds, or the event uses an algorithm it does not list.
uint64_t stub_crypto_agile_event_size(const uint8_t *event, const uint8_t *header);

}  // namespace zorva
