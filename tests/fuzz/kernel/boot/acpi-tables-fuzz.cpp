// The ACPI table walks over arbitrary bytes: the SRAT subtable walk, the root-table entry
// reader and the RSDP scan must stay inside the input (ASan) and keep their counts sane.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "kernel/boot/acpi-rsdp.h"
#include "kernel/boot/srat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // A private copy, sized exactly, so any read past the end is caught.
  std::vector<uint8_t> bytes(data, data + size);
  zorva::byte_span in{bytes.data(), bytes.size()};

  static zorva::mem_range out[zorva::kMaxImmovableRanges];
  int n = zorva::srat_collect_immovable(in, out, zorva::kMaxImmovableRanges);
  if (n < 0 || size_t(n) >= zorva::kMaxImmovableRanges) std::abort();
  for (int i = 0; i < n; ++i)
    if (out[i].size == 0) std::abort();

  for (size_t entry_size : {size_t{4}, size_t{8}})
    for (size_t i = 0; i < 4; ++i) (void)zorva::acpi_root_table_entry(in, entry_size, i);

  auto off = zorva::acpi_rsdp_scan(in, size);
  if (off && (*off % 16 || *off >= size || !zorva::acpi_rsdp_valid(in.subspan(*off)))) std::abort();
  return 0;
}
