// The probe's report on measurements: the TCG2 event log as raw bytes, the SHA-256 values
// of PCRs 1, 9, 11, 12 and 13 read from the TPM, and the SMBIOS structures that PCR 1
// measures, one "PROBE " line each:
//   PROBE tpm=none                                  no usable TCG2 protocol
//   PROBE tpm-log size=<bytes> truncated=<0|1>      then the log in pieces:
//   PROBE tpm-log-data <hex of up to 256 bytes>
//   PROBE pcr <index> <hex of 32 bytes>             or "PROBE pcr <index> error=<status>"
//   PROBE smbios type=<t> <hex of the structure>    types 1, 2 and 11 in table order
#pragma once

#include "efi/efi.h"

namespace probe {

void report_tpm(EFI_SYSTEM_TABLE *st);

}  // namespace probe
