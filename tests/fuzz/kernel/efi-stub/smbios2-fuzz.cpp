// Any bytes as the SMBIOS 2 structure table behind a valid entry point: the EFI stub's
// search for a record and its string lookup stay inside the table.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <sys/mman.h>

#include "efi/efi.h"
#include "kernel/efi-stub/efi-call.h"
#include "kernel/efi-stub/smbios.h"

namespace {

constexpr size_t kPage = 4096;

void check_inside(const void *p, const uint8_t *begin, const uint8_t *end) {
  auto *b = static_cast<const uint8_t *>(p);
  if (p && (b < begin || b >= end)) std::abort();
}

uint8_t checksum(const uint8_t *p, size_t n) {
  uint8_t s = 0;
  for (size_t i = 0; i < n; i++) s = uint8_t(s + p[i]);
  return uint8_t(-s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 0xffff) return 0;
  // The entry point holds a 32-bit address: the table lies in memory below 4 GiB, and
  // ends right before an inaccessible page, so one byte past it faults.
  constexpr size_t kArea = 0x10000;
  static uint8_t *area = [] {
    void *m = mmap(nullptr, kArea + kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    if (m == MAP_FAILED) std::abort();
    if (mprotect(static_cast<uint8_t *>(m) + kArea, kPage, PROT_NONE) != 0) std::abort();
    return static_cast<uint8_t *>(m);
  }();
  uint8_t *begin = area + kArea - size;
  if (size) std::memcpy(begin, data, size);
  const uint8_t *end = begin + size;

  SMBIOS_TABLE_ENTRY_POINT ep{};
  std::memcpy(ep.AnchorString, "_SM_", 4);
  ep.EntryPointLength = sizeof(ep);
  std::memcpy(ep.IntermediateAnchorString, "_DMI_", 5);
  ep.TableLength = static_cast<UINT16>(size);
  ep.TableAddress = static_cast<UINT32>(reinterpret_cast<uintptr_t>(begin));
  auto *raw = reinterpret_cast<uint8_t *>(&ep);
  ep.IntermediateChecksum = checksum(raw + 16, 15);
  ep.EntryPointStructureChecksum = checksum(raw, sizeof(ep));

  EFI_CONFIGURATION_TABLE config = {SMBIOS_TABLE_GUID, &ep};
  EFI_SYSTEM_TABLE st{};
  st.NumberOfTableEntries = 1;
  st.ConfigurationTable = &config;
  zorva::stub_systab = &st;

  for (uint8_t type : {0, 1, 2, 17, 127}) {
    const uint8_t *table_end = nullptr;
    const SmbiosHeader *h = zorva::stub_smbios2_record(type, &table_end);
    check_inside(h, begin, end);
    if (!h) continue;
    if (table_end != end) std::abort();
    const auto *formatted = reinterpret_cast<const uint8_t *>(h);
    for (uint8_t i = 4; i < h->length && formatted + i < end; i++) {
      const char *s = zorva::stub_smbios_string(h, formatted + i, table_end);
      check_inside(s, begin, end);
      if (s && reinterpret_cast<const uint8_t *>(s) + std::strlen(s) >= end) std::abort();
    }
  }
  zorva::stub_systab = nullptr;
  return 0;
}
