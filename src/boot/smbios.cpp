// SMBIOS structure walks. Every step checks the bytes left before it reads: the table size
// comes from the entry point, and the structures inside are only as good as the firmware.
#include "boot/smbios.h"

#include "boot/config-table.h"
#include "boot/util.h"
#include "fundamental/string-util.h"

namespace corvane {

namespace {

std::span<const uint8_t> bytes_of(const SmbiosHeader *p, size_t left) {
  return {reinterpret_cast<const uint8_t *>(p), left};
}

const SmbiosHeader *header_at(std::span<const uint8_t> s) {
  return reinterpret_cast<const SmbiosHeader *>(s.data());
}

// Length of the NUL-terminated string at the start of s, or -1 when s holds no NUL.
ptrdiff_t string_length(std::span<const uint8_t> s) {
  for (size_t i = 0; i < s.size(); i++)
    if (s[i] == 0) return static_cast<ptrdiff_t>(i);
  return -1;
}

bool anchor_is(const UINT8 *anchor, const char *text, size_t n) {
  return memcmp(anchor, text, n) == 0;
}

}  // namespace

const SmbiosHeader *smbios_locate_table(uint64_t *ret_size) {
  assert_se(ret_size);
  *ret_size = 0;
  if (!ST) return nullptr;

  if (const void *smbios3 = find_configuration_table(SMBIOS3_TABLE_GUID)) {
    auto *ep = static_cast<const SMBIOS_TABLE_3_0_ENTRY_POINT *>(smbios3);
    if (anchor_is(ep->AnchorString, "_SM3_", 5) && ep->EntryPointLength <= sizeof(*ep)) {
      uint64_t address = ep->TableAddress;
      if (address == 0) return nullptr;
      *ret_size = ep->TableMaximumSize;
      return reinterpret_cast<const SmbiosHeader *>(static_cast<uintptr_t>(address));
    }
  }

  if (const void *smbios2 = find_configuration_table(SMBIOS_TABLE_GUID)) {
    auto *ep = static_cast<const SMBIOS_TABLE_ENTRY_POINT *>(smbios2);
    if (anchor_is(ep->AnchorString, "_SM_", 4) && ep->EntryPointLength <= sizeof(*ep)) {
      uint32_t address = ep->TableAddress;
      if (address == 0) return nullptr;
      *ret_size = ep->TableLength;
      return reinterpret_cast<const SmbiosHeader *>(static_cast<uintptr_t>(address));
    }
  }
  return nullptr;
}

const SmbiosHeader *smbios_next_structure(const SmbiosHeader *p, size_t left) {
  assert_se(p);
  std::span<const uint8_t> s = bytes_of(p, left);
  // A formatted area shorter than the header cannot be stepped over meaningfully.
  if (s.size() < sizeof(SmbiosHeader) || p->length < sizeof(SmbiosHeader) || s.size() < p->length) return nullptr;
  s = s.subspan(p->length);

  if (s.size() >= 2 && s[0] == 0 && s[1] == 0) return header_at(s.subspan(2));

  // After the first string (which may be empty), an empty string ends the set.
  for (bool first = true; !s.empty(); first = false) {
    ptrdiff_t n = string_length(s);
    if (n < 0) return nullptr;
    if (n == 0 && !first) return header_at(s.subspan(1));
    s = s.subspan(static_cast<size_t>(n) + 1);
  }
  return nullptr;
}

const SmbiosHeader *smbios_table_get_by_type(std::span<const uint8_t> table, uint8_t type, size_t min_length,
                                             size_t *ret_left) {
  assert_se(ret_left);
  *ret_left = 0;
  std::span<const uint8_t> s = table;
  while (s.size() > 3) {
    const SmbiosHeader *h = header_at(s);
    if (h->type == SMBIOS_TYPE_END_OF_TABLE || h->length > s.size() || h->length < sizeof(SmbiosHeader))
      return nullptr;
    if (h->type == type) {
      if (h->length < min_length) return nullptr;
      *ret_left = s.size();
      return h;
    }
    const SmbiosHeader *next = smbios_next_structure(h, s.size());
    if (!next) return nullptr;
    s = s.subspan(static_cast<size_t>(reinterpret_cast<const uint8_t *>(next) - s.data()));
  }
  return nullptr;
}

const SmbiosHeader *smbios_get_table_by_type(uint8_t type, size_t min_length, size_t *ret_left) {
  assert_se(ret_left);
  *ret_left = 0;
  uint64_t size = 0;
  const SmbiosHeader *table = smbios_locate_table(&size);
  if (!table) return nullptr;
  return smbios_table_get_by_type(bytes_of(table, size), type, min_length, ret_left);
}

const char *smbios_get_string(const SmbiosHeader *header, size_t nr, size_t left) {
  assert_se(header);
  assert_se(left >= header->length);
  if (nr == 0) return nullptr;
  std::span<const uint8_t> s = bytes_of(header, left).subspan(header->length);
  while (!s.empty()) {
    ptrdiff_t n = string_length(s);
    if (n <= 0) return nullptr;  // unterminated, or the empty string that ends the set
    if (--nr == 0) return reinterpret_cast<const char *>(s.data());
    s = s.subspan(static_cast<size_t>(n) + 1);
  }
  return nullptr;
}

const char *smbios_table_find_oem_string(std::span<const uint8_t> table, const char *key) {
  assert_se(key);
  size_t left = 0;
  auto *type11 = reinterpret_cast<const SmbiosTableType11 *>(
      smbios_table_get_by_type(table, SMBIOS_TYPE_OEM_STRINGS, sizeof(SmbiosTableType11), &left));
  if (!type11) return nullptr;
  assert_se(left >= type11->header.length);

  // The strings begin where the formatted area ends, whatever length the firmware gave it.
  std::span<const uint8_t> s = bytes_of(&type11->header, left).subspan(type11->header.length);
  size_t key_len = strlen8(key);
  while (!s.empty()) {
    ptrdiff_t n = string_length(s);
    if (n <= 0) return nullptr;
    auto *str = reinterpret_cast<const char *>(s.data());
    if (strncmp8(str, key, key_len) == 0) return str + key_len;
    s = s.subspan(static_cast<size_t>(n) + 1);
  }
  return nullptr;
}

const char *smbios_find_oem_string(const char *key) {
  assert_se(key);
  uint64_t size = 0;
  const SmbiosHeader *table = smbios_locate_table(&size);
  if (!table) return nullptr;
  return smbios_table_find_oem_string(bytes_of(table, size), key);
}

}  // namespace corvane
