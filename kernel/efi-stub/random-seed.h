// Fresh randomness for the kernel proper: the random-seed table, with the firmware RNG's
// and the RandomSeed variable's bytes followed by those of the table an earlier stage left.
#pragma once

#include "efi/efi.h"
#include "efi/random-seed-table.h"

namespace zorva {

// The old table is merged (then wiped and freed) when it holds 1 to 512 bytes.
inline constexpr uint32_t RANDOM_SEED_MERGE_MAX = 512;

// Caller ignores the status; without fresh bytes the old table stays installed.
EFI_STATUS stub_random_seed_install();

}  // namespace zorva
