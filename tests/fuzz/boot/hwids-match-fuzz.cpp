// Any bytes as a .hwids table, matched against fixed CHIDs for both entry types: a match
// points at a whole entry inside the table whose strings end inside it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "boot/chid.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // An exact-size copy at an odd address: a table need not be aligned.
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[size + 1]);
  uint8_t *table = buffer.get() + 1;
  if (size) std::memcpy(table, data, size);

  // CHIDs 0-8 are {i + 1, 0, ...}, the rest all zero (as without an EDID or SMBIOS field).
  EFI_GUID chids[corvane::CHID_COUNT] = {};
  for (uint32_t i = 0; i < 9; i++) chids[i].Data1 = i + 1;

  for (uint32_t type : {corvane::HWIDS_TYPE_DEVICETREE, corvane::HWIDS_TYPE_FIRMWARE}) {
    const corvane::HwidsEntry *entry = nullptr;
    if (corvane::hwids_match({table, size}, type, chids, &entry) != EFI_SUCCESS) continue;
    auto *e = reinterpret_cast<const uint8_t *>(entry);
    if (e < table || (e - table) % sizeof(corvane::HwidsEntry) != 0 || e + sizeof(corvane::HwidsEntry) >= table + size)
      std::abort();
    uint32_t descriptor, compatible_offset;
    std::memcpy(&descriptor, e, 4);
    std::memcpy(&compatible_offset, e + 24, 4);
    if (corvane::hwids_entry_type(descriptor) != type) std::abort();
    if (compatible_offset != 0 && !std::memchr(table + compatible_offset, 0, size - compatible_offset)) std::abort();
  }
  return 0;
}
