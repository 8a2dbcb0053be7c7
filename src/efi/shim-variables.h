// shim's lock protocol GUID, which is also the vendor GUID of the variables shim publishes
// (MokSBStateRT and the others).
#pragma once

#include "efi-types.h"

inline constexpr EFI_GUID SHIM_LOCK_GUID = {0x605dab50, 0xe046, 0x4300, {0xab, 0xb6, 0x3d, 0xd8, 0x10, 0xdd, 0x8b, 0x23}};
