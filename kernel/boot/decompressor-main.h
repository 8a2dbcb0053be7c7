// The boot-protocol path's decompressor entry, called once by the relocated head.
#pragma once

#include <cstdint>

#include "kernel/include/boot-params.h"

namespace zorva {

// Makes the boot parameters safe to use, sets up the early console and the boot heap,
// lets KASLR choose the kernel proper's place, checks it, accepts what of it the EFI
// firmware's unaccepted-memory table still marks, and unpacks the kernel proper there. out is the image's aligned load address. Returns the address to enter the kernel
// proper at; every failure halts.
uint64_t decompressor_main(boot_params *bp, uint64_t out);

}  // namespace zorva
