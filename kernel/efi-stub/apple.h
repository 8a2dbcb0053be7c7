// What Apple firmware needs and offers: its device properties handed over as a
// setup_data node, and on some MacBook Pro models an OS identity that keeps the integrated
// graphics powered.
#pragma once

#include "kernel/include/boot-params.h"

namespace zorva {

// True when the firmware vendor is "Apple".
bool stub_is_apple_firmware();

// The device-properties node and (on 64-bit firmware) the OS identity.
void stub_apple_quirks(boot_params *bp);

}  // namespace zorva
