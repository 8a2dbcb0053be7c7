// Console-control protocol: switches the firmware console between text and graphics.
#pragma once

#include "efi-types.h"

enum EFI_CONSOLE_CONTROL_SCREEN_MODE : UINT32 {
  EfiConsoleControlScreenText = 0,
  EfiConsoleControlScreenGraphics = 1,
  EfiConsoleControlScreenMaxValue = 2,
};

struct EFI_CONSOLE_CONTROL_PROTOCOL {
  EFI_STATUS(EFIAPI *GetMode)(EFI_CONSOLE_CONTROL_PROTOCOL *self, EFI_CONSOLE_CONTROL_SCREEN_MODE *Mode,
                              BOOLEAN *GopUgaExists, BOOLEAN *StdInLocked);
  EFI_STATUS(EFIAPI *SetMode)(EFI_CONSOLE_CONTROL_PROTOCOL *self, EFI_CONSOLE_CONTROL_SCREEN_MODE Mode);

  static constexpr EFI_GUID guid = {0xf42f7782, 0x012e, 0x4c12, {0x99, 0x56, 0x49, 0xf9, 0x43, 0x04, 0xf7, 0x21}};
};
static_assert(sizeof(EFI_CONSOLE_CONTROL_PROTOCOL) == 16);
static_assert(offsetof(EFI_CONSOLE_CONTROL_PROTOCOL, SetMode) == 8);
