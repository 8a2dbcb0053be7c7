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

struct EfiGraphicsOutput32 {
  Efi32Ptr QueryMode;
  Efi32Ptr SetMode;
  Efi32Ptr Blt;
  Efi32Ptr Mode;
};

// EFI_GRAPHICS_OUTPUT_MODE_INFORMATION needs no 32-bit form: all its members are 32-bit.
struct EfiGraphicsOutputMode32 {
  UINT32 MaxMode;
  UINT32 Mode;
  Efi32Ptr Info;
  Efi32Ptr SizeOfInfo;
  EFI_PHYSICAL_ADDRESS FrameBufferBase;
  Efi32Ptr FrameBufferSize;
};
static_assert(offsetof(EfiGraphicsOutputMode32, FrameBufferBase) == 16);

struct EfiEdid32 {
  UINT32 SizeOfEdid;
  Efi32Ptr Edid;
};

struct EfiSimpleTextInput32 {
  Efi32Ptr Reset;
  Efi32Ptr ReadKeyStroke;
  Efi32Ptr WaitForKey;
};

struct EfiPciIo32 {
  Efi32Ptr PollMem;
  Efi32Ptr PollIo;
  Efi32Ptr MemRead;
  Efi32Ptr MemWrite;
  Efi32Ptr IoRead;
  Efi32Ptr IoWrite;
  Efi32Ptr PciRead;
  Efi32Ptr PciWrite;
  Efi32Ptr CopyMem;
  Efi32Ptr Map;
  Efi32Ptr Unmap;
  Efi32Ptr AllocateBuffer;
  Efi32Ptr FreeBuffer;
  Efi32Ptr Flush;
  Efi32Ptr GetLocation;
  Efi32Ptr Attributes;
  Efi32Ptr GetBarAttributes;
  Efi32Ptr SetBarAttributes;
  UINT64 RomSize;
  Efi32Ptr RomImage;
};
static_assert(offsetof(EfiPciIo32, PciRead) == 24);
static_assert(offsetof(EfiPciIo32, GetLocation) == 56);
static_assert(offsetof(EfiPciIo32, RomSize) == 72);
static_assert(offsetof(EfiPciIo32, RomImage) == 80);

struct EfiApplePropertiesProtocol32 {
  Efi32Ptr Version;
  Efi32Ptr Get;
  Efi32Ptr Set;
  Efi32Ptr Delete;
  Efi32Ptr GetAll;
};

struct EfiMemoryAcceptance32 {
  Efi32Ptr AllowUnacceptedMemory;
};

struct EfiSmbiosProtocol32 {
  Efi32Ptr Add;
  Efi32Ptr UpdateString;
  Efi32Ptr Remove;
  Efi32Ptr GetNext;
};

// EFI_GCD_MEMORY_SPACE_DESCRIPTOR needs no 32-bit form: the fields the stub reads
// (base, length, attributes, GCD type) lie at the same offsets, and the 64-bit record is
// the larger one.

}  // namespace zorva
