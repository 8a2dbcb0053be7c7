#include "kernel/efi-stub/event-log.h"

#include "efi/cc-measurement.h"
#include "efi/tcg2.h"
#include "kernel/boot/memory-ops.h"
#include "kernel/efi-stub/efi-call.h"
#include "kernel/efi-stub/efi32-protocols.h"
#include "kernel/efi-stub/printk.h"

namespace zorva {

namespace {

// The data of the log's header event: signature, platform class, version and UINTN size,
// then the algorithm count and {id, digest size} per algorithm.
constexpr uint8_t LOG_HEADER_SIGNATURE[16] = {'S', 'p', 'e', 'c', ' ', 'I', 'D', ' ',
                                           'E', 'v', 'e', 'n', 't', '0', '3', 0};
constexpr size_t LOG_HEADER_ALGORITHM_COUNT = 24;  // within the header's event data
constexpr size_t LOG_HEADER_ALGORITHMS = 28;
constexpr size_t LOG_HEADER_ALGORITHM_SIZE = 4;

uint32_t u32(const uint8_t *p) {
  uint32_t v;
  memcpy(&v, p, sizeof(v));
  return v;
}
uint16_t u16(const uint8_t *p) {
  uint16_t v;
  memcpy(&v, p, sizeof(v));
  return v;
}

// The firmware's log and where its final events are.
struct FirmwareLog {
  EFI_PHYSICAL_ADDRESS location = 0;
  EFI_PHYSICAL_ADDRESS last = 0;
  uint8_t version = 0;
  const EFI_TCG2_FINAL_EVENTS_TABLE *final_events = nullptr;
};

template <class P, class P32>
EFI_STATUS get_event_log(P *protocol, uint32_t format, FirmwareLog *log) {
  BOOLEAN truncated = 0;
  log->location = 0;
  log->last = 0;
  return fw_protocol_call(protocol, &P::GetEventLog, &P32::GetEventLog, format, &log->location, &log->last,
                          &truncated);
}

bool find_log(FirmwareLog *log) {
  EFI_TCG2_PROTOCOL *tcg2 = nullptr;
  if (!EFI_ERROR(fw_locate_protocol(&tcg2)) && tcg2) {
    EFI_STATUS status =
        get_event_log<EFI_TCG2_PROTOCOL, EfiTcg2Protocol32>(tcg2, EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, log);
    if (EFI_ERROR(status) || log->location == 0) {
      status = get_event_log<EFI_TCG2_PROTOCOL, EfiTcg2Protocol32>(tcg2, EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2, log);
      log->version = TPM_EVENT_LOG_TCG_1_2;
    } else {
      log->version = TPM_EVENT_LOG_CRYPTO_AGILE;
      log->final_events = stub_get_config_table<EFI_TCG2_FINAL_EVENTS_TABLE>(EFI_TCG2_FINAL_EVENTS_TABLE::guid);
    }
    return !EFI_ERROR(status) && log->location != 0;
  }

  EFI_CC_MEASUREMENT_PROTOCOL *cc = nullptr;
  if (EFI_ERROR(fw_locate_protocol(&cc)) || !cc) return false;
  const EFI_STATUS status =
      get_event_log<EFI_CC_MEASUREMENT_PROTOCOL, EfiCcMeasurementProtocol32>(cc, EFI_CC_EVENT_LOG_FORMAT_TCG_2, log);
  log->version = TPM_EVENT_LOG_CRYPTO_AGILE;
  log->final_events = stub_get_config_table<EFI_TCG2_FINAL_EVENTS_TABLE>(EFI_CC_FINAL_EVENTS_TABLE::guid);
  return !EFI_ERROR(status) && log->location != 0;
}

const uint8_t *at(EFI_PHYSICAL_ADDRESS address) { return reinterpret_cast<const uint8_t *>(uintptr_t(address)); }

}  // namespace

uint64_t stub_crypto_agile_event_size(const uint8_t *event, const uint8_t *header) {
  if (u32(header) != 0 || u32(header + 4) != EV_NO_ACTION) return 0;
  for (size_t i = 8; i < TCG_PCR_EVENT_SIZE_OFFSET; i++)
    if (header[i] != 0) return 0;
  const uint32_t header_data_size = u32(header + TCG_PCR_EVENT_SIZE_OFFSET);
  const uint8_t *header_data = header + TCG_PCR_EVENT_HEADER_SIZE;
  if (header_data_size < LOG_HEADER_ALGORITHMS || memcmp(header_data, LOG_HEADER_SIGNATURE, sizeof(LOG_HEADER_SIGNATURE)) != 0)
    return 0;
  const uint32_t algorithms = u32(header_data + LOG_HEADER_ALGORITHM_COUNT);
  // The list must fit in the header event's own data.
  if (algorithms == 0 || algorithms > (header_data_size - LOG_HEADER_ALGORITHMS) / LOG_HEADER_ALGORITHM_SIZE) return 0;

  if (u32(event + 8) != algorithms) return 0;
  const uint8_t *p = event + 12;
  for (uint32_t i = 0; i < algorithms; i++) {
    const uint16_t id = u16(p);
    uint32_t digest_size = UINT32_MAX;
    for (uint32_t k = 0; k < algorithms; k++) {
      const uint8_t *entry = header_data + LOG_HEADER_ALGORITHMS + k * LOG_HEADER_ALGORITHM_SIZE;
      if (u16(entry) == id) {
        digest_size = u16(entry + 2);
        break;
      }
    }
    if (digest_size == UINT32_MAX) return 0;
    p += 2 + digest_size;
  }
  const uint32_t event_size = u32(p);
  if (u32(event + 4) == 0 && event_size == 0) return 0;
  return uint64_t(p - event) + 4 + event_size;
}

void stub_event_log_install() {
  FirmwareLog log;
  if (!find_log(&log)) return;

  // A last event before the first is no log we can bound.
  if (log.last != 0 && log.last < log.location) return;
  uint64_t log_size = 0;
  if (log.last != 0) {
    const uint64_t last_size = log.version == TPM_EVENT_LOG_TCG_1_2
                                   ? uint64_t(u32(at(log.last) + TCG_PCR_EVENT_SIZE_OFFSET)) + TCG_PCR_EVENT_HEADER_SIZE
                                   : stub_crypto_agile_event_size(at(log.last), at(log.location));
    log_size = (log.last - log.location) + last_size;
  }
  if (log_size > UINT32_MAX - TPM_EVENT_LOG_OVERHEAD) return;

  void *block = nullptr;
  if (EFI_ERROR(fw_allocate_pool(EfiACPIReclaimMemory, log_size + TPM_EVENT_LOG_OVERHEAD, &block))) {
    stub_printk("\0013ERROR: Unable to allocate memory for event log\n");
    return;
  }

  // Final events already logged before this copy: the kernel proper skips them there.
  uint64_t preboot = 0;
  if (log.final_events && log.final_events->NumberOfEvents != 0) {
    const int32_t n = int32_t(uint32_t(log.final_events->NumberOfEvents));
    const uint8_t *event = reinterpret_cast<const uint8_t *>(log.final_events) + sizeof(EFI_TCG2_FINAL_EVENTS_TABLE);
    for (int32_t i = 0; i < n; i++) {
      const uint64_t size = stub_crypto_agile_event_size(event, at(log.location));
      if (size == 0) break;
      preboot += size;
      event += size;
    }
  }

  auto *table = static_cast<zorva_efi_tpm_eventlog *>(block);
  memset(table, 0, log_size + TPM_EVENT_LOG_OVERHEAD);
  table->size = uint32_t(log_size);
  table->final_events_preboot_size = uint32_t(preboot);
  table->version = log.version;
  memcpy(table->log, at(log.location), log_size);
  if (EFI_ERROR(fw_install_configuration_table(TPM_EVENT_LOG_TABLE_GUID, table))) (void)fw_free_pool(table);
}

}  // namespace zorva
