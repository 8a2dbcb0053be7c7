// The PE header and section-table readers over arbitrary bytes: damaged headers must give
// an error, and every located section must lie inside the image.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "boot/pe.h"
#include "tests/fuzz/common/fuzz-firmware.h"

using namespace corvane;

namespace {

void check_inside(const SectionExtent *s, size_t n, uint64_t memory_limit, uint64_t file_limit) {
  for (size_t i = 0; i < n; i++) {
    if (!section_present(s[i])) continue;
    if (s[i].memory_offset + s[i].memory_size > memory_limit) abort();
    if (file_limit && (s[i].file_offset > file_limit || file_limit - s[i].file_offset < s[i].file_size)) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  // Hardware-id matching of .dtbauto/.efifw sections allocates pool memory.
  static fuzz::MinimalFirmware firmware;
  firmware.install();
  // An exact-size copy: any read past the end is caught.
  std::vector<uint8_t> buf(data, data + size);

  bool has_signature = false;
  (void)pe_buffer_has_signature({buf.data(), size}, &has_signature);

  SectionExtent file_sections[UKI_SECTION_TABLE_SIZE] = {};
  if (pe_buffer_locate_sections({buf.data(), size}, file_sections) == EFI_SUCCESS)
    check_inside(file_sections, UKI_SECTION_COUNT, UINT64_MAX, size);

  // The same bytes taken as a loaded image, as find_sections reads it.
  const PeSectionHeader *table = nullptr;
  size_t n = 0;
  uint32_t size_of_image = 0;
  if (pe_section_table_from_base({buf.data(), size}, &table, &n, &size_of_image) != EFI_SUCCESS) return 0;
  uint64_t limit = size_of_image < size ? size_of_image : size;
  uint64_t base = reinterpret_cast<uintptr_t>(buf.data());
  for (uint32_t profile : {UINT32_MAX, 0u, 1u}) {
    SectionExtent s[UKI_SECTION_TABLE_SIZE] = {};
    (void)pe_locate_profile_sections(table, n, profile, base, limit, s);
    check_inside(s, UKI_SECTION_COUNT, limit, 0);
  }

  // .efifw blobs checked against a hardware-id entry that names firmware "fw".
  static const uint8_t hwids[] = {
      0, 0, 0, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 28, 0, 0, 0, 'f', 'w', 0,
  };
  HwidsEntry entry;
  std::memcpy(&entry, hwids, sizeof(entry));
  const char *names[] = {".efifw", nullptr};
  SectionExtent fw[2] = {};
  pe_locate_sections_internal(table, n, names, base, limit, hwids, &entry, fw);
  check_inside(fw, 1, limit, 0);
  return 0;
}
