// Confidential-computing measurement protocol: measurement registers (MRs) of a
// confidential virtual machine, with the same event-record shape as the TCG2 protocol.
#pragma once

#include "efi-types.h"

using EFI_CC_MR_INDEX = UINT32;

inline constexpr UINT32 EFI_CC_EVENT_LOG_FORMAT_TCG_2 = 0x00000002;
inline constexpr UINT16 EFI_CC_EVENT_HEADER_VERSION = 1;

inline constexpr UINT8 EFI_CC_TYPE_NONE = 0;
inline constexpr UINT8 EFI_CC_TYPE_SEV = 1;
inline constexpr UINT8 EFI_CC_TYPE_TDX = 2;

struct EFI_CC_VERSION {
  UINT8 Major;
  UINT8 Minor;
};

struct EFI_CC_TYPE {
  UINT8 Type;
  UINT8 SubType;
};

struct EFI_CC_BOOT_SERVICE_CAPABILITY {
  UINT8 Size;
  EFI_CC_VERSION StructureVersion;
  EFI_CC_VERSION ProtocolVersion;
  UINT32 HashAlgorithmBitmap;
  UINT32 SupportedEventLogs;
  EFI_CC_TYPE CcType;
};
static_assert(sizeof(EFI_CC_BOOT_SERVICE_CAPABILITY) == 20);
static_assert(offsetof(EFI_CC_BOOT_SERVICE_CAPABILITY, HashAlgorithmBitmap) == 8);
static_assert(offsetof(EFI_CC_BOOT_SERVICE_CAPABILITY, SupportedEventLogs) == 12);
static_assert(offsetof(EFI_CC_BOOT_SERVICE_CAPABILITY, CcType) == 16);

struct __attribute__((packed)) EFI_CC_EVENT_HEADER {
  UINT32 HeaderSize;  // of this header: 14
  UINT16 HeaderVersion;
  EFI_CC_MR_INDEX MrIndex;
  UINT32 EventType;
};
static_assert(sizeof(EFI_CC_EVENT_HEADER) == 14);

struct __attribute__((packed)) EFI_CC_EVENT {
  UINT32 Size;  // of the whole record, Event included
  EFI_CC_EVENT_HEADER Header;
  UINT8 Event[];
};
static_assert(sizeof(EFI_CC_EVENT) == 18);
static_assert(offsetof(EFI_CC_EVENT, Event) == 18);

struct EFI_CC_MEASUREMENT_PROTOCOL {
  EFI_STATUS(EFIAPI *GetCapability)(EFI_CC_MEASUREMENT_PROTOCOL *This, EFI_CC_BOOT_SERVICE_CAPABILITY *Capability);
  EFI_STATUS(EFIAPI *GetEventLog)(EFI_CC_MEASUREMENT_PROTOCOL *This, UINT32 EventLogFormat,
                                  EFI_PHYSICAL_ADDRESS *EventLogLocation, EFI_PHYSICAL_ADDRESS *EventLogLastEntry,
                                  BOOLEAN *EventLogTruncated);
  EFI_STATUS(EFIAPI *HashLogExtendEvent)(EFI_CC_MEASUREMENT_PROTOCOL *This, UINT64 Flags,
                                         EFI_PHYSICAL_ADDRESS DataToHash, UINT64 DataToHashLen,
                                         EFI_CC_EVENT *EfiCcEvent);
  EFI_STATUS(EFIAPI *MapPcrToMrIndex)(EFI_CC_MEASUREMENT_PROTOCOL *This, UINT32 PcrIndex, EFI_CC_MR_INDEX *MrIndex);

  static constexpr EFI_GUID guid = {0x96751a3d, 0x72f4, 0x41a6, {0xa7, 0x94, 0xed, 0x5d, 0x0e, 0x67, 0xae, 0x6b}};
};
static_assert(sizeof(EFI_CC_MEASUREMENT_PROTOCOL) == 32);
static_assert(offsetof(EFI_CC_MEASUREMENT_PROTOCOL, HashLogExtendEvent) == 16);
static_assert(offsetof(EFI_CC_MEASUREMENT_PROTOCOL, MapPcrToMrIndex) == 24);

// Configuration table with the events logged after GetEventLog was first called.
struct EFI_CC_FINAL_EVENTS_TABLE {
  UINT64 Version;
  UINT64 NumberOfEvents;
  // TCG_PCR_EVENT2 records follow.

  static constexpr EFI_GUID guid = {0xdd4a4648, 0x2de7, 0x4665, {0x96, 0x4d, 0x21, 0xd9, 0xef, 0x5f, 0xb4, 0x46}};
};
static_assert(sizeof(EFI_CC_FINAL_EVENTS_TABLE) == 16);
