// The configuration tables the boot stack leaves for the kernel proper that the report
// looks into: the random seed (its size, never its bytes), the TPM event log (format,
// sizes and the whole log in hex, for the host to parse and replay) and PCR 9 as the TPM
// holds it now, read through the TPM's CRB interface, for the host to compare.
#pragma once

#include <cstdint>

namespace kp {

// One entry of the system table's configuration table: its GUID and table address.
void report_boot_table(uint64_t guid, uint64_t table);

// KP: tpm_pcr9=<hex> when a CRB TPM answers TPM2_PCR_Read for SHA-256 PCR 9.
void report_tpm_pcr9();

}  // namespace kp
