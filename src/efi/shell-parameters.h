// Shell-parameters protocol: what a UEFI shell installs on an image it starts.
#pragma once

#include "efi-types.h"

struct EFI_SHELL_PARAMETERS_PROTOCOL {
  // Argc words; word 0 is the program's own name.
  CHAR16 **Argv;
  UINTN Argc;
  void *StdIn;   // SHELL_FILE_HANDLE
  void *StdOut;
  void *StdErr;

  static constexpr EFI_GUID guid = {0x752f3136, 0x4e16, 0x4fdc, {0xa2, 0x2a, 0xe5, 0xf4, 0x68, 0x12, 0xf4, 0xca}};
};
static_assert(sizeof(EFI_SHELL_PARAMETERS_PROTOCOL) == 40);
static_assert(offsetof(EFI_SHELL_PARAMETERS_PROTOCOL, Argc) == 8);
