// Any bytes as an SMBIOS structure table, reached through an SMBIOS 3 entry point in the
// configuration table: every lookup stays inside the table and every result points into it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "boot/smbios.h"
#include "boot/util.h"

namespace {

void check_inside(const void *p, const uint8_t *begin, const uint8_t *end) {
  auto *b = static_cast<const uint8_t *>(p);
  if (p && (b < begin || b > end)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // An exact-size copy: one byte past the table is outside the allocation.
  std::unique_ptr<uint8_t[]> table(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(table.get(), data, size);
  const uint8_t *begin = table.get(), *end = begin + size;

  SMBIOS_TABLE_3_0_ENTRY_POINT ep{};
  std::memcpy(ep.AnchorString, "_SM3_", 5);
  ep.EntryPointLength = sizeof(ep);
  ep.TableMaximumSize = static_cast<UINT32>(size);
  ep.TableAddress = reinterpret_cast<uintptr_t>(begin);
  EFI_CONFIGURATION_TABLE config = {SMBIOS3_TABLE_GUID, &ep};
  EFI_SYSTEM_TABLE st{};
  st.NumberOfTableEntries = 1;
  st.ConfigurationTable = &config;
  corvane::ST = &st;

  // The walk of the SMBIOS measurement: from the first structure up to type 127.
  uint64_t table_size = 0;
  const SmbiosHeader *p = corvane::smbios_locate_table(&table_size);
  size_t left = table_size;
  while (p && left > 3 && p->type != SMBIOS_TYPE_END_OF_TABLE) {
    const SmbiosHeader *next = corvane::smbios_next_structure(p, left);
    check_inside(next, begin, end);
    if (!next) break;
    size_t step = static_cast<size_t>(reinterpret_cast<const uint8_t *>(next) - reinterpret_cast<const uint8_t *>(p));
    if (step == 0 || step > left) std::abort();
    left -= step;
    p = next;
  }

  for (uint8_t type : {0, 1, 2, 3, 4, 11, 17, 127}) {
    size_t found_left = 0;
    const SmbiosHeader *h = corvane::smbios_get_table_by_type(type, type == 1 ? 27 : 0, &found_left);
    check_inside(h, begin, end);
    if (!h) continue;
    if (reinterpret_cast<const uint8_t *>(h) + found_left != end) std::abort();
    for (size_t nr = 0; nr < 8; nr++) {
      const char *s = corvane::smbios_get_string(h, nr, found_left);
      check_inside(s, begin, end);
      if (s && reinterpret_cast<const uint8_t *>(s) + std::strlen(s) >= end) std::abort();
    }
  }

  for (const char *key : {"io.corvane.boot.loglevel=", "io.corvane.stub.kernel-cmdline-extra=", ""}) {
    const char *value = corvane::smbios_find_oem_string(key);
    check_inside(value, begin, end);
    if (value && reinterpret_cast<const uint8_t *>(value) + std::strlen(value) >= end) std::abort();
  }

  corvane::ST = nullptr;
  return 0;
}
