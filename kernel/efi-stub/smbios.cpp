/*
 * Finds SMBIOS records either by asking the firmware's protocol or by walking the SMBIOS 2 table
 * in memory, and resolves the string numbers inside them. The table walk also gives the table's
 * end, which the caller passes on to the string lookup to keep it inside the table; a protocol
 * record comes without such a bound.
 */
#include "kernel/efi-stub/smbios.h"

#include "efi/smbios-protocol.h"
#include "kernel/boot/memory-ops.h"
#include "kernel/efi-stub/efi-call.h"
#include "kernel/efi-stub/efi32-protocols.h"

namespace zorva {

namespace {

constexpr uint8_t kSmbiosEndOfTable = 127;

// The sum wraps modulo 256; an SMBIOS checksum byte is chosen so that the covered bytes add up to
// 0.
uint8_t byte_sum(const uint8_t *p, size_t n) {
  uint8_t sum = 0;
  for (size_t i = 0; i < n; i++) sum = uint8_t(sum + p[i]);
  return sum;
}

// The first byte after p's string set (its double NUL), or end when the set reaches it.
uintptr_t after_strings(uintptr_t p, uintptr_t end) {
  // Two bytes are read per step, so both must lie before end.
  while (p + 1 < end) {
    const auto *b = reinterpret_cast<const uint8_t *>(p);
    if (b[0] == 0 && b[1] == 0) return p + 2;
    p++;
  }
  return end;
}

}  // namespace

const SmbiosHeader *stub_smbios_record(uint8_t type) {
  EFI_SMBIOS_PROTOCOL *smbios = nullptr;
  if (EFI_ERROR(fw_locate_protocol(&smbios)) || !smbios) return nullptr;
  // This reserved handle tells GetNext to start from the first record.
  EFI_SMBIOS_HANDLE handle = SMBIOS_HANDLE_PI_RESERVED;
  EFI_SMBIOS_TYPE wanted = type;
  SmbiosHeader *record = nullptr;
  const EFI_STATUS status = fw_protocol_call(smbios, &EFI_SMBIOS_PROTOCOL::GetNext, &EfiSmbiosProtocol32::GetNext,
                                             &handle, &wanted, &record, nullptr);
  return EFI_ERROR(status) ? nullptr : record;
}

const char *stub_smbios_string(const SmbiosHeader *record, const uint8_t *index, const uint8_t *end) {
  const uintptr_t limit = end ? reinterpret_cast<uintptr_t>(end) : UINTPTR_MAX;
  uintptr_t s = reinterpret_cast<uintptr_t>(record) + record->length;
  // Skips index - 1 strings: index 3 runs for i = 3 and 2 and stops at the third string, while 0
  // and 1 skip nothing.
  for (uint8_t i = *index; i > 1; i--) {
    // Skip one string; an empty one is the end of the set.
    if (s >= limit || *reinterpret_cast<const char *>(s) == '\0') return nullptr;
    while (s < limit && *reinterpret_cast<const char *>(s) != '\0') s++;
    s++;
  }
  if (s >= limit) return nullptr;
  if (end) {
    // The string itself must end inside the table.
    uintptr_t t = s;
    while (t < limit && *reinterpret_cast<const char *>(t) != '\0') t++;
    if (t >= limit) return nullptr;
  }
  return reinterpret_cast<const char *>(s);
}

const SmbiosHeader *stub_smbios2_record(uint8_t type, const uint8_t **end) {
  const auto *ep = stub_get_config_table<const uint8_t>(SMBIOS_TABLE_GUID);
  if (!ep || memcmp(ep, "_SM_", 4) != 0 || memcmp(ep + 16, "_DMI_", 5) != 0) return nullptr;
  // Two checksums must hold: one over the whole entry point, whose length it states itself, and
  // one over the 15 bytes from the _DMI_ anchor.
  if (byte_sum(ep, ep[offsetof(SMBIOS_TABLE_ENTRY_POINT, EntryPointLength)]) != 0 || byte_sum(ep + 16, 15) != 0)
    return nullptr;
  const auto *entry = reinterpret_cast<const SMBIOS_TABLE_ENTRY_POINT *>(ep);
  const uintptr_t start = entry->TableAddress;
  const uintptr_t table_end = start + entry->TableLength;

  uintptr_t p = start;
  while (p + sizeof(SmbiosHeader) <= table_end) {
    const auto *h = reinterpret_cast<const SmbiosHeader *>(p);
    if (h->type == type) {
      *end = reinterpret_cast<const uint8_t *>(table_end);
      return h;
    }
    if (h->type == kSmbiosEndOfTable) break;
    // The string set starts right after the formatted area, so a record that leaves no room for it
    // ends the walk.
    if (p + h->length >= table_end) break;
    // This moves at least two bytes or to the table's end, so the loop finishes even if a record
    // gives length 0.
    p = after_strings(p + h->length, table_end);
  }
  return nullptr;
}

}  // namespace zorva
