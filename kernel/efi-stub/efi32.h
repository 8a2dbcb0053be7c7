// UEFI tables in the layout of 32-bit firmware (IA32): every pointer and UINTN is 4 bytes,
// UINT64 members stay 8 bytes and keep 8-byte alignment. A function member holds the
// 32-bit address of the service; it is called through the mixed-mode thunk (efi-call.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "efi/efi.h"

namespace zorva {

using Efi32Ptr = uint32_t;  // a 32-bit pointer, UINTN, handle or function address

struct EfiConfigurationTable32 {
  EFI_GUID VendorGuid;
  Efi32Ptr VendorTable;
};
static_assert(sizeof(EfiConfigurationTable32) == 20);

struct EfiSystemTable32 {
  EFI_TABLE_HEADER Hdr;
  Efi32Ptr FirmwareVendor;
  UINT32 FirmwareRevision;
  Efi32Ptr ConsoleInHandle;
  Efi32Ptr ConIn;
  Efi32Ptr ConsoleOutHandle;
  Efi32Ptr ConOut;
  Efi32Ptr StandardErrorHandle;
  Efi32Ptr StdErr;
  Efi32Ptr RuntimeServices;
  Efi32Ptr BootServices;
  Efi32Ptr NumberOfTableEntries;
  Efi32Ptr ConfigurationTable;
};
static_assert(sizeof(EfiSystemTable32) == 72);
static_assert(offsetof(EfiSystemTable32, ConOut) == 44);
static_assert(offsetof(EfiSystemTable32, BootServices) == 60);
static_assert(offsetof(EfiSystemTable32, ConfigurationTable) == 68);

struct EfiBootServices32 {
  EFI_TABLE_HEADER Hdr;
  Efi32Ptr RaiseTPL;
  Efi32Ptr RestoreTPL;
  Efi32Ptr AllocatePages;
  Efi32Ptr FreePages;
  Efi32Ptr GetMemoryMap;
  Efi32Ptr AllocatePool;
  Efi32Ptr FreePool;
  Efi32Ptr CreateEvent;
  Efi32Ptr SetTimer;
  Efi32Ptr WaitForEvent;
  Efi32Ptr SignalEvent;
  Efi32Ptr CloseEvent;
  Efi32Ptr CheckEvent;
  Efi32Ptr InstallProtocolInterface;
  Efi32Ptr ReinstallProtocolInterface;
  Efi32Ptr UninstallProtocolInterface;
  Efi32Ptr HandleProtocol;
  Efi32Ptr Reserved;
  Efi32Ptr RegisterProtocolNotify;
  Efi32Ptr LocateHandle;
  Efi32Ptr LocateDevicePath;
  Efi32Ptr InstallConfigurationTable;
  Efi32Ptr LoadImage;
  Efi32Ptr StartImage;
  Efi32Ptr Exit;
  Efi32Ptr UnloadImage;
  Efi32Ptr ExitBootServices;
  Efi32Ptr GetNextMonotonicCount;
  Efi32Ptr Stall;
  Efi32Ptr SetWatchdogTimer;
  Efi32Ptr ConnectController;
  Efi32Ptr DisconnectController;
  Efi32Ptr OpenProtocol;
  Efi32Ptr CloseProtocol;
  Efi32Ptr OpenProtocolInformation;
  Efi32Ptr ProtocolsPerHandle;
  Efi32Ptr LocateHandleBuffer;
  Efi32Ptr LocateProtocol;
  Efi32Ptr InstallMultipleProtocolInterfaces;
  Efi32Ptr UninstallMultipleProtocolInterfaces;
  Efi32Ptr CalculateCrc32;
  Efi32Ptr CopyMem;
  Efi32Ptr SetMem;
  Efi32Ptr CreateEventEx;
};
static_assert(sizeof(EfiBootServices32) == 24 + 44 * 4);
static_assert(offsetof(EfiBootServices32, AllocatePages) == 0x20);
static_assert(offsetof(EfiBootServices32, HandleProtocol) == 0x58);
static_assert(offsetof(EfiBootServices32, Exit) == 0x78);
static_assert(offsetof(EfiBootServices32, LocateProtocol) == 0xac);

struct EfiRuntimeServices32 {
  EFI_TABLE_HEADER Hdr;
  Efi32Ptr GetTime;
  Efi32Ptr SetTime;
  Efi32Ptr GetWakeupTime;
  Efi32Ptr SetWakeupTime;
  Efi32Ptr SetVirtualAddressMap;
  Efi32Ptr ConvertPointer;
  Efi32Ptr GetVariable;
  Efi32Ptr GetNextVariableName;
  Efi32Ptr SetVariable;
  Efi32Ptr GetNextHighMonotonicCount;
  Efi32Ptr ResetSystem;
  Efi32Ptr UpdateCapsule;
  Efi32Ptr QueryCapsuleCapabilities;
  Efi32Ptr QueryVariableInfo;
};
static_assert(sizeof(EfiRuntimeServices32) == 24 + 14 * 4);
static_assert(offsetof(EfiRuntimeServices32, GetVariable) == 0x30);

struct EfiLoadedImage32 {
  UINT32 Revision;
  Efi32Ptr ParentHandle;
  Efi32Ptr SystemTable;
  Efi32Ptr DeviceHandle;
  Efi32Ptr FilePath;
  Efi32Ptr Reserved;
  UINT32 LoadOptionsSize;
  Efi32Ptr LoadOptions;
  Efi32Ptr ImageBase;
  UINT64 ImageSize;
  EFI_MEMORY_TYPE ImageCodeType;
  EFI_MEMORY_TYPE ImageDataType;
  Efi32Ptr Unload;
};
static_assert(offsetof(EfiLoadedImage32, LoadOptionsSize) == 24);
static_assert(offsetof(EfiLoadedImage32, ImageSize) == 40);
static_assert(sizeof(EfiLoadedImage32) == 64);

struct EfiSimpleTextOutput32 {
  Efi32Ptr Reset;
  Efi32Ptr OutputString;
  Efi32Ptr TestString;
  Efi32Ptr QueryMode;
  Efi32Ptr SetMode;
  Efi32Ptr SetAttribute;
  Efi32Ptr ClearScreen;
  Efi32Ptr SetCursorPosition;
  Efi32Ptr EnableCursor;
  Efi32Ptr Mode;
};
static_assert(sizeof(EfiSimpleTextOutput32) == 40);

}  // namespace zorva
