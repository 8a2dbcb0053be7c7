// Random number generator protocol.
#pragma once

#include "efi-types.h"

struct EFI_RNG_PROTOCOL {
  EFI_STATUS(EFIAPI *GetInfo)(EFI_RNG_PROTOCOL *self, UINTN *RNGAlgorithmListSize, EFI_GUID *RNGAlgorithmList);
  // A null algorithm asks for the firmware's default algorithm.
  EFI_STATUS(EFIAPI *GetRNG)(EFI_RNG_PROTOCOL *self, const EFI_GUID *RNGAlgorithm, UINTN RNGValueLength,
                             UINT8 *RNGValue);

  static constexpr EFI_GUID guid = {0x3152bca5, 0xeade, 0x433d, {0x86, 0x2e, 0xc0, 0x1c, 0xdc, 0x29, 0x1f, 0x44}};
};
static_assert(sizeof(EFI_RNG_PROTOCOL) == 16);

// The raw output of the entropy source, without conditioning.
inline constexpr EFI_GUID EFI_RNG_ALGORITHM_RAW = {0xe43176d7, 0xb6e8, 0x4827,
                                                   {0xb7, 0x84, 0x7f, 0xfd, 0xc4, 0xb6, 0x85, 0x61}};
