// Measurements of corvane-stub: every measurement goes to the confidential-computing
// measurement protocol (PCR mapped to its register) first and then to the TCG2 protocol,
// to each one that is usable. Callers speak only of PCRs.
//
// API summary
//   tcg2_interface_check(&version)   the TCG2 protocol of a present TPM, or null.
//   cc_interface_check()             the CC measurement protocol with TCG2-format logs, or null.
//   tpm_log_ipl_event(pcr, data, size, description, &measured)
//                                    EV_IPL event; pcr UINT32_MAX measures nothing.
//   tpm_log_tagged_event(pcr, data, size, tag, description, &measured)
//                                    EV_EVENT_TAG event in the TPM log, EV_IPL in the CC log.
//   tpm_log_load_options(cmdline, &measured)  the command line with its NUL into PCR 12.
//   measure_profile(profile, &parameters_measured)       a non-zero profile number, PCR 12.
//   measure_sections(loaded_image, sections, &sections_measured)  every present section
//                                    but .pcrsig, name then contents, PCR 11.
//   export_pcr_variables(records)    the StubPcr* variables naming the PCRs really used.
//
// The measured flag tells whether the data reached at least one register. It is written
// only on success (and for UINT32_MAX); after an error it keeps the caller's value.
#pragma once

#include <cstddef>
#include <cstdint>

#include "efi/cc-measurement.h"
#include "efi/efi.h"
#include "efi/tcg2.h"
#include "fundamental/uki.h"

namespace corvane {

// PCRs used by the stub.
inline constexpr uint32_t TPM2_PCR_SMBIOS = 1;
inline constexpr uint32_t TPM2_PCR_KERNEL_BOOT = 11;
inline constexpr uint32_t TPM2_PCR_KERNEL_CONFIG = 12;
inline constexpr uint32_t TPM2_PCR_SYSEXTS = 13;

// Tag ids of tagged events, one per kind of measured data.
inline constexpr uint32_t EVENT_TAG_PROFILE = 0x13aed6db;
inline constexpr uint32_t EVENT_TAG_UNSIGNED_ADDON = 0x7a0f3b51;
inline constexpr uint32_t EVENT_TAG_DEVICETREE_ADDON = 0x6c46f751;
inline constexpr uint32_t EVENT_TAG_UCODE_ADDON = 0xdac08e1a;
inline constexpr uint32_t EVENT_TAG_INITRD_ADDON = 0x49dffe0f;
inline constexpr uint32_t EVENT_TAG_SMBIOS_TYPE1 = 0xd5cb7cbc;
inline constexpr uint32_t EVENT_TAG_SMBIOS_TYPE2 = 0xe0d47bc8;
inline constexpr uint32_t EVENT_TAG_SMBIOS_TYPE11 = 0xc0b3bd23;

// Null when there is no TCG2 protocol, it cannot report its capabilities, its record is
// too short to say whether a TPM is present (Size 0 included), or no TPM is present.
// ret_version (may be null) gets the protocol version when a protocol is returned.
EFI_TCG2_PROTOCOL *tcg2_interface_check(EFI_TCG2_VERSION *ret_version);

// Null unless the protocol exists, reports its capabilities and logs in the TCG2 format.
EFI_CC_MEASUREMENT_PROTOCOL *cc_interface_check();

// description may be null only with pcrindex UINT32_MAX. ret_measured may be null.
// Statuses: EFI_NOT_FOUND when the CC protocol cannot map the PCR; otherwise the
// firmware's status of the first failing HashLogExtendEvent (a CC failure leaves the TPM
// unmeasured).
[[nodiscard]] EFI_STATUS tpm_log_ipl_event(uint32_t pcrindex, const void *buffer, size_t buffer_size,
                                           const char16_t *description, bool *ret_measured);

// As tpm_log_ipl_event, for a real PCR; description and ret_measured are required.
[[nodiscard]] EFI_STATUS tpm_log_tagged_event(uint32_t pcrindex, const void *buffer, size_t buffer_size,
                                              uint32_t event_id, const char16_t *description,
                                              bool *ret_measured);

// Logs its failure at error level and returns it. ret_measured may be null.
[[nodiscard]] EFI_STATUS tpm_log_load_options(const char16_t *cmdline, bool *ret_measured);

// What the measurements folded into one record came to; run exports a PCR only when its
// record is MEASURED_ALL.
enum Measured : int {
  MEASURED_NOTHING_YET = -1,  // no measurement was folded in
  MEASURED_NOT_ALL = 0,       // at least one was not measured, and that stays
  MEASURED_ALL = 1,           // every one so far was measured
};

// Folds one measurement's answer into the record.
void fold_measured(Measured *record, bool answer);

// Step helpers of run. Each folds its answers into the given measurement record
// (fold_measured) and logs nothing of its own; failures show up as "not measured".
void measure_profile(uint32_t profile, Measured *parameters_measured);
void measure_sections(const EFI_LOADED_IMAGE_PROTOCOL *loaded_image, const SectionExtent *sections,
                      Measured *sections_measured);

// StubPcrKernelImage "11", StubPcrKernelParameters "12", StubPcrInitRDSysExts "13" and
// StubPcrInitRDConfExts "12", each only when its record is MEASURED_ALL. Write failures
// are ignored.
void export_pcr_variables(Measured sections_measured, Measured parameters_measured, Measured sysext_measured,
                          Measured confext_measured);

}  // namespace corvane
