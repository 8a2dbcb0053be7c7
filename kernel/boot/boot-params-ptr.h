// The active boot parameters of the kernel image.
#pragma once

#include "kernel/include/boot-params.h"

namespace zorva {

// The one pointer to the active boot_params page; set by whoever enters the boot path
// (the decompressor, the paging-mode switch, the EFI entry stub) before anything reads it.
extern boot_params *boot_params_ptr;

}  // namespace zorva
