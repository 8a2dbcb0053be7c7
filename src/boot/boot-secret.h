// The boot secret: 32 bytes that stay the same from boot to boot of one machine and one
// operating-system image, for the operating system to find in its initrd. They bind a
// half kept in the boot-service-only variable LoaderBootSecret, a half kept in
// "\loader\boot-secret-mixin" on the stub's own partition, and the image's identity from
// .osrel. Each half is made once, from the random-seed table, which is evolved after each
// use so no two halves (and no kernel) see the same seed bytes.
//
// API summary
//   prepare_boot_secret(loaded_image, osrel, secret)   the whole derivation.
//   random_seed_make_secret(table, out)   a new value from the table, then evolves it.
//   random_seed_evolve(table)             replaces the table's first 32 seed bytes.
//   BOOT_SECRET_*_LABEL                   the texts that name each derivation.
// Every buffer that held a half or the secret is wiped before it goes.
#pragma once

#include <cstdint>

#include "efi/efi.h"
#include "fundamental/uki.h"
#include "efi/random-seed-table.h"

namespace corvane {

inline constexpr char BOOT_SECRET_MAKE_LABEL[] = "corvane boot secret half from random seed v01";
inline constexpr char BOOT_SECRET_EVOLVE_LABEL[] = "corvane random seed evolved after use v1";
inline constexpr char BOOT_SECRET_DERIVE_LABEL[] = "corvane boot secret derivation v001";
static_assert(sizeof(BOOT_SECRET_MAKE_LABEL) - 1 == 45);
static_assert(sizeof(BOOT_SECRET_EVOLVE_LABEL) - 1 == 40);
static_assert(sizeof(BOOT_SECRET_DERIVE_LABEL) - 1 == 35);

// secret (32 bytes, zeroed by the caller) is written only on EFI_SUCCESS. EFI_SUCCESS
// without a secret when the image has no device.
[[nodiscard]] EFI_STATUS prepare_boot_secret(const EFI_LOADED_IMAGE_PROTOCOL *loaded_image,
                                             const SectionExtent *osrel, uint8_t secret[32]);

void random_seed_make_secret(zorva_efi_random_seed *seed_table, uint8_t out[32]);
void random_seed_evolve(zorva_efi_random_seed *seed_table);

}  // namespace corvane
