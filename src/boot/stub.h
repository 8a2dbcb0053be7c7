// The stub's main flow: `run` drives every step of one boot in a fixed order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "efi/efi.h"

namespace corvane {

// One section taken from an add-on file, with the add-on's file name.
struct NamedAddon {
  char16_t *filename;
  void *blob;
  size_t blob_size;
};

// Measurement records: -1 nothing measured yet, 1 every measurement so far measured,
// 0 once one did not.
void fold_measured(int *record, bool answer);

// Frees every entry's file name and blob, then the array. A null array needs n == 0.
void named_addon_free_array(NamedAddon *array, size_t n);

// Runs one boot from the stub's image handle. Returns only when the boot cannot go on or
// the kernel image could not be started or came back.
[[nodiscard]] EFI_STATUS run(EFI_HANDLE stub_image);

}  // namespace corvane
