// The random-seed configuration table: installed by the unified-image stub (or a boot
// loader), merged and replaced by the kernel image's EFI stub, read by the kernel proper.
// Every table, whoever installs it, is one pool allocation, so the next owner can wipe and
// free it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "efi-types.h"

// Also the vendor of the RandomSeed variable that an earlier boot stage may leave.
inline constexpr EFI_GUID RANDOM_SEED_TABLE_GUID = {0x1ce1e5bc, 0x7ceb, 0x42f2,
                                                    {0x81, 0xe5, 0x8a, 0xad, 0xf1, 0x80, 0xf5, 0x7b}};

struct zorva_efi_random_seed {
  uint32_t size;  // seed bytes that follow
  uint8_t bits[];
};
static_assert(sizeof(zorva_efi_random_seed) == 4 && offsetof(zorva_efi_random_seed, bits) == 4);

// What the stub installs: 32 bytes of seed.
inline constexpr uint32_t RANDOM_SEED_SIZE = 32;
