// Appending the EFI stub's nodes to the boot_params setup_data list.
#pragma once

#include "kernel/include/boot-params.h"
#include "kernel/include/setup-data.h"

namespace zorva {

// Appends node (its next already 0) at the end of bp's setup_data chain, or makes it the
// head.
void stub_append_setup_data(boot_params *bp, setup_data *node);

}  // namespace zorva
