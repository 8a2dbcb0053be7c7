// The random seed: every boot mixes what randomness it can get into a new seed file on
// the ESP ("\loader\random-seed") and a new random-seed configuration table for the
// kernel image, and retires the old table.
//
// API summary
//   refresh_random_seed(loaded_image)     the whole refresh; nothing is reported.
//   partition_open(type, device, &root)   root directory of the partition of that type on
//                                         the disk holding device.
//   process_random_seed(root)             mixes, rewrites the file, installs the table.
//   random_seed_find_table()              the installed table, or null.
//   RANDOM_SEED_LABEL                     the 33 bytes that name this derivation.
#pragma once

#include "efi/efi.h"
#include "efi/random-seed-table.h"

namespace corvane {

inline constexpr char RANDOM_SEED_LABEL[] = "corvane random seed derivation v1";
static_assert(sizeof(RANDOM_SEED_LABEL) - 1 == 33);

// The bit of LoaderFeatures by which a boot loader says it refreshed the seed itself.
inline constexpr uint64_t LOADER_FEATURE_RANDOM_SEED = uint64_t(1) << 6;

void refresh_random_seed(const EFI_LOADED_IMAGE_PROTOCOL *loaded_image);

// Any failure yields no root and no message; *ret_root is written only on success.
[[nodiscard]] EFI_STATUS partition_open(const EFI_GUID &type, EFI_HANDLE device, EFI_FILE **ret_root);

void process_random_seed(EFI_FILE *root);

zorva_efi_random_seed *random_seed_find_table();

}  // namespace corvane
