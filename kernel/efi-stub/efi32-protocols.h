// Protocol interfaces in the layout of 32-bit firmware, for the members the EFI stub's
// steps call through fw_protocol_call / fw_table_call (efi-call.h). Each member holds the
// 32-bit address of the function.
#pragma once

#include <cstddef>

#include "kernel/efi-stub/efi32.h"

namespace zorva {

struct EfiTcg2Protocol32 {
  Efi32Ptr GetCapability;
  Efi32Ptr GetEventLog;
  Efi32Ptr HashLogExtendEvent;
  Efi32Ptr SubmitCommand;
  Efi32Ptr GetActivePcrBanks;
  Efi32Ptr SetActivePcrBanks;
  Efi32Ptr GetResultOfSetActivePcrBanks;
};
static_assert(offsetof(EfiTcg2Protocol32, HashLogExtendEvent) == 8);

struct EfiCcMeasurementProtocol32 {
  Efi32Ptr GetCapability;
  Efi32Ptr GetEventLog;
  Efi32Ptr HashLogExtendEvent;
  Efi32Ptr MapPcrToMrIndex;
};
static_assert(offsetof(EfiCcMeasurementProtocol32, MapPcrToMrIndex) == 12);

struct EfiRngProtocol32 {
  Efi32Ptr GetInfo;
  Efi32Ptr GetRNG;
};

struct EfiLoadFile2Protocol32 {
  Efi32Ptr LoadFile;
};

struct EfiSimpleFileSystem32 {
  UINT64 Revision;
  Efi32Ptr OpenVolume;
};
static_assert(offsetof(EfiSimpleFileSystem32, OpenVolume) == 8);

struct EfiFileProtocol32 {
  UINT64 Revision;
  Efi32Ptr Open;
  Efi32Ptr Close;
  Efi32Ptr Delete;
  Efi32Ptr Read;
  Efi32Ptr Write;
  Efi32Ptr GetPosition;
  Efi32Ptr SetPosition;
  Efi32Ptr GetInfo;
  Efi32Ptr SetInfo;
  Efi32Ptr Flush;
};
static_assert(offsetof(EfiFileProtocol32, Open) == 8);
static_assert(offsetof(EfiFileProtocol32, Read) == 20);
static_assert(offsetof(EfiFileProtocol32, GetInfo) == 36);

struct EfiDevicePathFromText32 {
  Efi32Ptr ConvertTextToDeviceNode;
  Efi32Ptr ConvertTextToDevicePath;
};

struct EfiMemoryAttribute32 {
  Efi32Ptr GetMemoryAttributes;
  Efi32Ptr SetMemoryAttributes;
  Efi32Ptr ClearMemoryAttributes;
};

struct EfiDxeServices32 {
  EFI_TABLE_HEADER Hdr;
  Efi32Ptr AddMemorySpace;
  Efi32Ptr AllocateMemorySpace;
  Efi32Ptr FreeMemorySpace;
  Efi32Ptr RemoveMemorySpace;
  Efi32Ptr GetMemorySpaceDescriptor;
  Efi32Ptr SetMemorySpaceAttributes;
};
static_assert(offsetof(EfiDxeServices32, GetMemorySpaceDescriptor) == 40);

// EFI_GCD_MEMORY_SPACE_DESCRIPTOR needs no 32-bit form: the fields the stub reads
// (base, length, attributes, GCD type) lie at the same offsets, and the 64-bit record is
// the larger one.

}  // namespace zorva
