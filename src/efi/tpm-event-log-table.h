// The TPM event-log configuration table: the kernel image's EFI stub copies the
// firmware's log here before boot services end, for the kernel proper to read and replay.
#pragma once

#include <cstddef>
#include <cstdint>

#include "efi-types.h"

inline constexpr EFI_GUID TPM_EVENT_LOG_TABLE_GUID = {0xb7799cb0, 0xeca2, 0x4943,
                                                      {0x96, 0x67, 0x1f, 0xae, 0x07, 0xb7, 0x47, 0xfa}};

// Log formats of `version`.
inline constexpr uint8_t TPM_EVENT_LOG_TCG_1_2 = 1;
inline constexpr uint8_t TPM_EVENT_LOG_CRYPTO_AGILE = 2;

struct __attribute__((packed)) zorva_efi_tpm_eventlog {
  uint32_t size;                       // bytes of log
  uint32_t final_events_preboot_size;  // bytes of the final-events table already in the log
  uint8_t version;
  uint8_t log[];
};
static_assert(offsetof(zorva_efi_tpm_eventlog, final_events_preboot_size) == 4);
static_assert(offsetof(zorva_efi_tpm_eventlog, version) == 8);
static_assert(offsetof(zorva_efi_tpm_eventlog, log) == 9);

// The pool block is this much larger than the log.
inline constexpr uint32_t TPM_EVENT_LOG_OVERHEAD = 12;

// The old-format (TCG 1.2) event record: every event of a version-1 log, and the first
// event (the header listing the algorithms) of a crypto-agile one.
inline constexpr size_t TCG_PCR_EVENT_HEADER_SIZE = 32;  // PCR, type, SHA-1 digest, event size
inline constexpr size_t TCG_PCR_EVENT_SIZE_OFFSET = 28;
inline constexpr uint32_t EV_NO_ACTION = 3;
