// Sanitising the boot parameters: a loader that copied the image's whole first sector into
// the page (instead of zeroing it and copying the header) leaves stale bytes in fields it
// never meant to fill. Such a loader leaves `sentinel` non-zero.
#pragma once

#include "kernel/include/boot-params.h"

namespace zorva {

// Keeps the 20 ranges of bp that loaders fill (screen, APM, tboot, SpeedStep, disk and
// system tables, OFW, EFI, memory sizes, scratch, table counts, MBR signatures, Secure
// Boot state, the header, e820, EDD, the confidential-computing blob) and zeroes every
// other byte, sentinel included. scratch is a 4 KiB work page.
void boot_params_sanitise(boot_params *bp, uint8_t *scratch);

}  // namespace zorva
