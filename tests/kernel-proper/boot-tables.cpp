#include "boot-tables.h"

#include "boot-params.h"
#include "report.h"
#include "serial.h"

namespace kp {

namespace {

// GUIDs as their 16 stored bytes.
constexpr uint8_t kRandomSeedGuid[16] = {0xbc, 0xe5, 0xe1, 0x1c, 0xeb, 0x7c, 0xf2, 0x42,
                                         0x81, 0xe5, 0x8a, 0xad, 0xf1, 0x80, 0xf5, 0x7b};
constexpr uint8_t kEventLogGuid[16] = {0xb0, 0x9c, 0x79, 0xb7, 0xa2, 0xec, 0x43, 0x49,
                                       0x96, 0x67, 0x1f, 0xae, 0x07, 0xb7, 0x47, 0xfa};
// A log this large is not dumped (the report would take too long over the serial line).
constexpr uint32_t kEventLogDumpMax = 1u << 20;
constexpr uint32_t kDumpLine = 64;

bool guid_is(uint64_t guid, const uint8_t (&want)[16]) {
  for (int i = 0; i < 16; i++)
    if (bp::read<uint8_t>(guid + i) != want[i]) return false;
  return true;
}

void report_event_log(uint64_t table) {
  const uint32_t size = bp::read<uint32_t>(table);
  fact_dec("tpm_log_version", bp::read<uint8_t>(table + 8));
  fact_dec("tpm_log_size", size);
  fact_dec("tpm_log_final_preboot", bp::read<uint32_t>(table + 4));
  if (size > kEventLogDumpMax) return;
  for (uint32_t at = 0, line = 0; at < size; at += kDumpLine, line++) {
    fact_indexed("tpm_log", line);
    for (uint32_t i = at; i < at + kDumpLine && i < size; i++) put_hex_byte(bp::read<uint8_t>(table + 9 + i));
    serial_putc('\n');
  }
}

// The TPM's command-response buffer interface, locality 0, where QEMU's tpm-crb puts it.
constexpr uint64_t kCrb = 0xfed40000;
constexpr uint64_t kLocState = kCrb + 0x00, kLocCtrl = kCrb + 0x08, kCtrlReq = kCrb + 0x40,
                   kCtrlStart = kCrb + 0x4c, kCtrlCmdSize = kCrb + 0x58, kCtrlCmdLow = kCrb + 0x5c,
                   kCtrlCmdHigh = kCrb + 0x60, kCtrlRspSize = kCrb + 0x64, kCtrlRspAddr = kCrb + 0x68;
constexpr uint32_t kPollMax = 50'000'000;

uint32_t mmio_read(uint64_t a) { return *reinterpret_cast<volatile uint32_t*>(a); }
void mmio_write(uint64_t a, uint32_t v) { *reinterpret_cast<volatile uint32_t*>(a) = v; }

bool poll(uint64_t reg, uint32_t mask, uint32_t want) {
  for (uint32_t i = 0; i < kPollMax; i++)
    if ((mmio_read(reg) & mask) == want) return true;
  return false;
}

}  // namespace

void report_boot_table(uint64_t guid, uint64_t table) {
  if (table == 0) return;
  if (guid_is(guid, kRandomSeedGuid)) fact_dec("random_seed_size", bp::read<uint32_t>(table));
  if (guid_is(guid, kEventLogGuid)) report_event_log(table);
}

void report_tpm_pcr9() {
  // No TPM: the interface reads as all ones.
  if (mmio_read(kLocState) == 0xffffffffu) return;
  mmio_write(kLocCtrl, 1);  // request locality 0
  if (!poll(kLocState, 0x82, 0x82)) return;  // assigned, registers valid
  mmio_write(kCtrlReq, 1);                   // command ready
  if (!poll(kCtrlReq, 1, 0)) return;

  const uint64_t cmd = (uint64_t{mmio_read(kCtrlCmdHigh)} << 32) | mmio_read(kCtrlCmdLow);
  const uint64_t rsp = mmio_read(kCtrlRspAddr);
  // TPM2_PCR_Read, no sessions: one selection, SHA-256, 3 bytes of bitmap with bit 9.
  const uint8_t command[] = {0x80, 0x01, 0, 0, 0, 20, 0, 0, 0x01, 0x7e,
                             0, 0, 0, 1, 0x00, 0x0b, 3, 0x00, 0x02, 0x00};
  if (mmio_read(kCtrlCmdSize) < sizeof(command)) return;
  for (unsigned i = 0; i < sizeof(command); i++) *reinterpret_cast<volatile uint8_t*>(cmd + i) = command[i];
  mmio_write(kCtrlStart, 1);
  if (!poll(kCtrlStart, 1, 0)) return;

  // Header 10, update counter 4, the selection back (10), digest count 4, then TPM2B.
  constexpr unsigned kDigestAt = 10 + 4 + 10 + 4 + 2;
  if (mmio_read(kCtrlRspSize) < kDigestAt + 32) return;
  auto byte = [&](unsigned i) { return *reinterpret_cast<volatile uint8_t*>(rsp + i); };
  const uint32_t rc = (uint32_t{byte(6)} << 24) | (uint32_t{byte(7)} << 16) | (uint32_t{byte(8)} << 8) | byte(9);
  if (rc != 0 || byte(kDigestAt - 2) != 0 || byte(kDigestAt - 1) != 32) return;
  uint8_t digest[32];
  for (unsigned i = 0; i < 32; i++) digest[i] = byte(kDigestAt + i);
  fact_digest("tpm_pcr9", digest);
}

}  // namespace kp
