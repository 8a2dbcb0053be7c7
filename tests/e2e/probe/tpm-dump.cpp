// The probe's measurement report (see tpm-dump.h). Freestanding, like the rest of the
// probe: no base relocations, so nothing in static data holds an address.
#include "tests/e2e/probe/tpm-dump.h"

#include <cstddef>
#include <cstdint>

#include "efi/smbios.h"
#include "efi/tcg2.h"

namespace probe {
namespace {

// Holds one output line at a time: the writers append to text and emit prints it, then sets n back
// to 0 for the next line.
struct Out {
  EFI_SYSTEM_TABLE *st = nullptr;
  char16_t text[600];
  size_t n = 0;

  void put(char16_t c) {
    // Characters beyond the limit are dropped without notice. Storing stops once n is 597, which
    // leaves slots 597, 598 and 599 for the CR, LF and NUL that emit adds with no check of its
    // own.
    if (n + 3 < sizeof(text) / sizeof(text[0])) text[n++] = c;
  }
  void str(const char *s) {
    while (*s) put(static_cast<char16_t>(*s++));
  }
  // Digits come out lowest first, so they are collected in d and played back in reverse. The loop
  // body runs before the test, so 0 still prints one digit; the largest value needs 20 of the 24
  // places.
  void dec(uint64_t v) {
    char d[24];
    int k = 0;
    do d[k++] = static_cast<char>('0' + v % 10);
    while (v /= 10);
    while (k) put(static_cast<char16_t>(d[--k]));
  }
  // Fixed width with leading zeros. Bits above the requested digits are left out, and digits may
  // be at most 16, where the first shift is 60.
  void hex(uint64_t v, int digits) {
    for (int i = digits - 1; i >= 0; i--) {
      unsigned x = (v >> (4 * i)) & 0xf;
      put(static_cast<char16_t>(x < 10 ? '0' + x : 'a' + x - 10));
    }
  }
  void bytes(const uint8_t *p, size_t len) {
    for (size_t i = 0; i < len; i++) hex(p[i], 2);
  }
  void emit() {
    text[n++] = u'\r';
    text[n++] = u'\n';
    text[n] = 0;
    st->ConOut->OutputString(st->ConOut, text);
    n = 0;
  }
};

uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
// Each byte is widened to uint32_t first; a plain int shifted left by 24 could run into the sign
// bit. Reading byte by byte also works at unaligned addresses.
uint32_t be32(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint32_t le32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

bool guid_eq(const EFI_GUID &a, const EFI_GUID &b) {
  const auto *x = reinterpret_cast<const uint8_t *>(&a), *y = reinterpret_cast<const uint8_t *>(&b);
  for (size_t i = 0; i < sizeof(EFI_GUID); i++)
    if (x[i] != y[i]) return false;
  return true;
}

size_t digest_size(uint16_t alg) {
  switch (alg) {
    case 0x0004: return 20;  // SHA-1
    case 0x000b: return 32;  // SHA-256
    case 0x000c: return 48;  // SHA-384
    case 0x000d: return 64;  // SHA-512
    case 0x0012: return 32;  // SM3-256
    default: return 0;
  }
}

// Size of the crypto-agile record at p, or 0 when it holds an unknown algorithm.
size_t event2_size(const uint8_t *p) {
  // Skips the PCR index and the event type, 4 bytes each, to reach the digest count. With one
  // SHA-256 digest and 10 bytes of event data, at goes 8, 12, 46 and the result is 46 + 4 + 10 =
  // 60.
  size_t at = 8;
  uint32_t count = le32(p + at);
  at += 4;
  for (uint32_t i = 0; i < count; i++) {
    size_t d = digest_size(le16(p + at));
    // Without the digest's length the next field cannot be found, so the walk has to stop here.
    if (!d) return 0;
    at += 2 + d;
  }
  return at + 4 + le32(p + at);
}

void report_log(Out &o, EFI_TCG2_PROTOCOL *tcg) {
  EFI_PHYSICAL_ADDRESS first = 0, last = 0;
  BOOLEAN truncated = 0;
  EFI_STATUS s = tcg->GetEventLog(tcg, EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, &first, &last, &truncated);
  // A successful call that yields no log also lands here and prints an error of sixteen zeros.
  if (s != EFI_SUCCESS || !first) {
    o.str("PROBE tpm-log error=");
    o.hex(s, 16);
    return o.emit();
  }
  const auto *start = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(first));
  const auto *end = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(last));
  // The first record is the SHA-1-format header (its own layout); the last one, when it
  // is another record, is crypto agile.
  size_t last_size = end == start ? 32 + le32(start + 28) : event2_size(end);
  // The protocol gives the address where the last record starts, not where the log ends, so that
  // record's own size is added. The header record is 32 bytes, with its event size at offset 28,
  // followed by the event data.
  size_t size = static_cast<size_t>(end - start) + last_size;

  o.str("PROBE tpm-log size=");
  o.dec(size);
  o.str(" truncated=");
  o.dec(truncated ? 1 : 0);
  o.emit();
  // A full piece is 512 hex digits after a 19-character prefix, 531 in all, so it fits the line
  // buffer. A log of 600 bytes goes out as 256, 256 and 88.
  for (size_t at = 0; at < size; at += 256) {
    o.str("PROBE tpm-log-data ");
    o.bytes(start + at, size - at < 256 ? size - at : 256);
    o.emit();
  }
}

void report_pcr(Out &o, EFI_TCG2_PROTOCOL *tcg, unsigned pcr) {
  // TPM2_PCR_Read of one SHA-256 PCR, no sessions.
  uint8_t cmd[20] = {0x80, 0x01, 0, 0, 0, 20, 0, 0, 0x01, 0x7e, 0, 0, 0, 1, 0x00, 0x0b, 3, 0, 0, 0};
  // The selection is a bitmap of three bytes, cmd[17] to cmd[19], so pcr must be below 24. PCR 11
  // sets bit 3 of cmd[18], the value 8.
  cmd[17 + pcr / 8] = static_cast<uint8_t>(1u << (pcr % 8));
  uint8_t rsp[128] = {};
  EFI_STATUS s = tcg->SubmitCommand(tcg, sizeof(cmd), cmd, sizeof(rsp), rsp);
  o.str("PROBE pcr ");
  o.dec(pcr);
  // Response: tag, size, code, update counter, selection (4 + 2 + 1 + 3), digest count,
  // then one TPM2B_DIGEST.
  if (s != EFI_SUCCESS || be32(rsp + 6) != 0 || be32(rsp + 24) != 1 || be16(rsp + 28) != 32) {
    o.str(" error=");
    // Shows the firmware's status if the call failed, otherwise the TPM's response code. All zeros
    // means both succeeded but the answer was not exactly one 32-byte digest.
    o.hex(s != EFI_SUCCESS ? s : be32(rsp + 6), 16);
    return o.emit();
  }
  o.str(" ");
  o.bytes(rsp + 30, 32);
  o.emit();
}

void report_smbios(Out &o, EFI_SYSTEM_TABLE *st) {
  const uint8_t *table = nullptr;
  size_t size = 0;
  for (UINTN i = 0; i < st->NumberOfTableEntries; i++) {
    const EFI_CONFIGURATION_TABLE &t = st->ConfigurationTable[i];
    // The 3.0 entry point wins wherever it stands in the list: it replaces a table found earlier
    // and ends the search, while the older one is taken only if nothing was found yet.
    if (guid_eq(t.VendorGuid, SMBIOS3_TABLE_GUID)) {
      const auto *ep = static_cast<const SMBIOS_TABLE_3_0_ENTRY_POINT *>(t.VendorTable);
      table = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(ep->TableAddress));
      // This is an upper bound rather than the exact length, so the walk below also stops at the
      // end-of-table structure, type 127.
      size = ep->TableMaximumSize;
      break;
    }
    if (guid_eq(t.VendorGuid, SMBIOS_TABLE_GUID) && !table) {
      const auto *ep = static_cast<const SMBIOS_TABLE_ENTRY_POINT *>(t.VendorTable);
      table = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(ep->TableAddress));
      size = ep->TableLength;
    }
  }
  size_t at = 0;
  while (table && at + 4 <= size && table[at] != 127) {
    // The length byte covers only the formatted part; the strings follow it. With length 27 and
    // the single string "A", the scan stops at offset 28 and the next structure starts at 30.
    size_t end = at + table[at + 1];
    // The string set ends with two NULs.
    while (end + 1 < size && !(table[end] == 0 && table[end + 1] == 0)) end++;
    end += 2;
    // If no double NUL is found, the scan ends at size - 1 and adding 2 gives size + 1, so a
    // cut-off structure is not printed.
    if (end > size) break;
    uint8_t type = table[at];
    if (type == 1 || type == 2 || type == 11) {
      o.str("PROBE smbios type=");
      o.dec(type);
      o.str(" ");
      // Long structures would overflow the line; the ones QEMU builds are short.
      o.bytes(table + at, end - at < 280 ? end - at : 280);
      o.emit();
    }
    at = end;
  }
}

}  // namespace

void report_tpm(EFI_SYSTEM_TABLE *st) {
  Out o;
  o.st = st;
  void *iface = nullptr;
  EFI_TCG2_PROTOCOL *tcg = nullptr;
  if (st->BootServices->LocateProtocol(&EFI_TCG2_PROTOCOL::guid, nullptr, &iface) == EFI_SUCCESS)
    tcg = static_cast<EFI_TCG2_PROTOCOL *>(iface);
  if (tcg) {
    EFI_TCG2_BOOT_SERVICE_CAPABILITY cap = {};
    cap.Size = sizeof(cap);
    // TPMPresentFlag lies at offset 16, so an answer of 16 bytes or fewer does not include it and
    // counts as no TPM.
    if (tcg->GetCapability(tcg, &cap) != EFI_SUCCESS || cap.Size <= 16 || !cap.TPMPresentFlag) tcg = nullptr;
  }
  if (!tcg) {
    o.str("PROBE tpm=none");
    o.emit();
  } else {
    report_log(o, tcg);
    static constexpr unsigned pcrs[] = {1, 9, 11, 12, 13};
    for (unsigned pcr : pcrs) report_pcr(o, tcg, pcr);
  }
  // Runs with or without a TPM, as the SMBIOS tables do not depend on one.
  report_smbios(o, st);
}

}  // namespace probe
