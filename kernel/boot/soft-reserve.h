// Whether soft-reserved (specific-purpose) memory is off limits for placement.
#pragma once

namespace zorva {

// The "nosoftreserve" item of the "efi" option, recorded by the EFI entry stub's option
// parser; nothing records it on the boot-protocol path.
extern bool nosoftreserve;

// True unless nosoftreserve was given.
bool stub_soft_reserve_enabled();

}  // namespace zorva
