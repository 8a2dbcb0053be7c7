// Marker protocols of the console splitter: a handle that carries one is part of the
// console (ConOut, ConIn, StdErr). They have no interface.
#pragma once

#include "efi-types.h"

inline constexpr EFI_GUID EFI_CONSOLE_OUT_DEVICE_GUID = {
    0xd3b36f2c, 0xd551, 0x11d4, {0x9a, 0x46, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};
