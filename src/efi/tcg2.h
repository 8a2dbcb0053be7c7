// TCG2 protocol of a TPM 2.0: capability record, event records and the final-events table.
#pragma once

#include "efi-types.h"

// Event types of the PC client event log.
inline constexpr UINT32 EV_EVENT_TAG = 0x00000006;
inline constexpr UINT32 EV_IPL = 0x0000000d;

// HashLogExtendEvent flags.
inline constexpr UINT64 EFI_TCG2_EXTEND_ONLY = 0x0000000000000001ULL;
// Asks the firmware to measure DataToHash as a PE image, by its image hash rather than a hash of
// the raw bytes.
inline constexpr UINT64 PE_COFF_IMAGE = 0x0000000000000010ULL;

// Event-log formats (GetEventLog, SupportedEventLogs bits).
inline constexpr UINT32 EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2 = 0x00000001;
inline constexpr UINT32 EFI_TCG2_EVENT_LOG_FORMAT_TCG_2 = 0x00000002;

inline constexpr UINT16 EFI_TCG2_EVENT_HEADER_VERSION = 1;

struct EFI_TCG2_VERSION {
  UINT8 Major;
  UINT8 Minor;
};
static_assert(sizeof(EFI_TCG2_VERSION) == 2);

// Relies on natural alignment: the two versions end at byte 5, so three padding bytes precede
// HashAlgorithmBitmap at 8, one follows TPMPresentFlag and two follow MaxResponseSize. Packing the
// record would shift these fields away from where the firmware writes them.
struct EFI_TCG2_BOOT_SERVICE_CAPABILITY {
  // The caller sets this to the size of its buffer before calling GetCapability.
  UINT8 Size;
  EFI_TCG2_VERSION StructureVersion;
  EFI_TCG2_VERSION ProtocolVersion;
  UINT32 HashAlgorithmBitmap;
  // One bit per log format, so 3 means both are offered.
  UINT32 SupportedEventLogs;
  BOOLEAN TPMPresentFlag;
  UINT16 MaxCommandSize;
  UINT16 MaxResponseSize;
  UINT32 ManufacturerID;
  UINT32 NumberOfPCRBanks;
  UINT32 ActivePcrBanks;
};
static_assert(sizeof(EFI_TCG2_BOOT_SERVICE_CAPABILITY) == 36);
static_assert(offsetof(EFI_TCG2_BOOT_SERVICE_CAPABILITY, ProtocolVersion) == 3);
static_assert(offsetof(EFI_TCG2_BOOT_SERVICE_CAPABILITY, HashAlgorithmBitmap) == 8);
static_assert(offsetof(EFI_TCG2_BOOT_SERVICE_CAPABILITY, SupportedEventLogs) == 12);
static_assert(offsetof(EFI_TCG2_BOOT_SERVICE_CAPABILITY, TPMPresentFlag) == 16);
static_assert(offsetof(EFI_TCG2_BOOT_SERVICE_CAPABILITY, MaxCommandSize) == 18);
static_assert(offsetof(EFI_TCG2_BOOT_SERVICE_CAPABILITY, ManufacturerID) == 24);
static_assert(offsetof(EFI_TCG2_BOOT_SERVICE_CAPABILITY, ActivePcrBanks) == 32);

// Packed because HeaderVersion is only two bytes: 4 + 2 + 4 + 4 gives 14, whereas natural
// alignment would move PCRIndex to 8 and make the header 16.
struct __attribute__((packed)) EFI_TCG2_EVENT_HEADER {
  UINT32 HeaderSize;  // of this header: 14
  UINT16 HeaderVersion;
  UINT32 PCRIndex;
  UINT32 EventType;
};
static_assert(sizeof(EFI_TCG2_EVENT_HEADER) == 14);

// The record handed to HashLogExtendEvent: Size covers the whole record, Event included.
struct __attribute__((packed)) EFI_TCG2_EVENT {
  // With 10 bytes of event data this is 18 + 10 = 28.
  UINT32 Size;
  EFI_TCG2_EVENT_HEADER Header;
  UINT8 Event[];
};
static_assert(sizeof(EFI_TCG2_EVENT) == 18);
static_assert(offsetof(EFI_TCG2_EVENT, Header) == 4);
static_assert(offsetof(EFI_TCG2_EVENT, Event) == 18);

// Event data of an EV_EVENT_TAG event.
struct __attribute__((packed)) TCG_PCClientTaggedEvent {
  // The tagged event sits inside EFI_TCG2_EVENT::Event, so 5 bytes of tagged data make a record
  // Size of 18 + 8 + 5 = 31.
  UINT32 taggedEventID;
  UINT32 taggedEventDataSize;
  UINT8 taggedEventData[];
};
static_assert(sizeof(TCG_PCClientTaggedEvent) == 8);

// Member order is the binary interface to the firmware. Seven eight-byte pointers make 56; the
// static guid takes no space.
struct EFI_TCG2_PROTOCOL {
  EFI_STATUS(EFIAPI *GetCapability)(EFI_TCG2_PROTOCOL *This, EFI_TCG2_BOOT_SERVICE_CAPABILITY *ProtocolCapability);
  // EventLogLastEntry receives the start of the last record, not the end of the log, so a reader
  // must add that record's length.
  EFI_STATUS(EFIAPI *GetEventLog)(EFI_TCG2_PROTOCOL *This, UINT32 EventLogFormat,
                                  EFI_PHYSICAL_ADDRESS *EventLogLocation, EFI_PHYSICAL_ADDRESS *EventLogLastEntry,
                                  BOOLEAN *EventLogTruncated);
  // DataToHash is what gets hashed into the PCR; the data in EfiTcgEvent only describes it in the
  // log.
  EFI_STATUS(EFIAPI *HashLogExtendEvent)(EFI_TCG2_PROTOCOL *This, UINT64 Flags, EFI_PHYSICAL_ADDRESS DataToHash,
                                         UINT64 DataToHashLen, EFI_TCG2_EVENT *EfiTcgEvent);
  EFI_STATUS(EFIAPI *SubmitCommand)(EFI_TCG2_PROTOCOL *This, UINT32 InputParameterBlockSize,
                                    UINT8 *InputParameterBlock, UINT32 OutputParameterBlockSize,
                                    UINT8 *OutputParameterBlock);
  EFI_STATUS(EFIAPI *GetActivePcrBanks)(EFI_TCG2_PROTOCOL *This, UINT32 *ActivePcrBanks);
  // A change takes effect after a restart, and GetResultOfSetActivePcrBanks then reports how it
  // went.
  EFI_STATUS(EFIAPI *SetActivePcrBanks)(EFI_TCG2_PROTOCOL *This, UINT32 ActivePcrBanks);
  EFI_STATUS(EFIAPI *GetResultOfSetActivePcrBanks)(EFI_TCG2_PROTOCOL *This, UINT32 *OperationPresent,
                                                   UINT32 *Response);

  static constexpr EFI_GUID guid = {0x607f766c, 0x7455, 0x42be, {0x93, 0x0b, 0xe4, 0xd7, 0x6d, 0xb2, 0x72, 0x0f}};
};
static_assert(sizeof(EFI_TCG2_PROTOCOL) == 56);
static_assert(offsetof(EFI_TCG2_PROTOCOL, HashLogExtendEvent) == 16);

// Configuration table with the events logged after GetEventLog was first called.
struct EFI_TCG2_FINAL_EVENTS_TABLE {
  UINT64 Version;
  // Records vary in length, so they must be walked one by one from byte 16.
  UINT64 NumberOfEvents;
  // TCG_PCR_EVENT2 records follow.

  static constexpr EFI_GUID guid = {0x1e2ed096, 0x30e2, 0x4254, {0xbd, 0x89, 0x86, 0x3b, 0xbe, 0xf8, 0x23, 0x25}};
};
static_assert(sizeof(EFI_TCG2_FINAL_EVENTS_TABLE) == 16);
