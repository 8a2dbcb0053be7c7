// The firmware's memory-acceptance protocol: a guest OS that understands unaccepted memory
// says so, and the firmware stops accepting all of it before ExitBootServices.
#pragma once

#include "efi-types.h"

struct MEMORY_ACCEPTANCE_PROTOCOL {
  EFI_STATUS(EFIAPI *AllowUnacceptedMemory)(MEMORY_ACCEPTANCE_PROTOCOL *This);

  static constexpr EFI_GUID guid = {0xc5a010fe, 0x38a7, 0x4531, {0x8a, 0x4a, 0x05, 0x00, 0xd2, 0xfd, 0x16, 0x49}};
};
