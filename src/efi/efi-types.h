// Base UEFI types, status codes and GUIDs, written from the UEFI specification.
#pragma once

#include <cstddef>
#include <cstdint>

#define EFIAPI __attribute__((ms_abi))

using UINT8 = uint8_t;
using UINT16 = uint16_t;
using UINT32 = uint32_t;
using UINT64 = uint64_t;
using INT32 = int32_t;
using INT64 = int64_t;
using UINTN = uint64_t;
using INTN = int64_t;
using CHAR8 = char;
using CHAR16 = char16_t;
using BOOLEAN = uint8_t;

using EFI_STATUS = UINTN;
using EFI_PHYSICAL_ADDRESS = UINT64;
using EFI_VIRTUAL_ADDRESS = UINT64;
using EFI_TPL = UINTN;

struct EfiOpaqueHandle;
struct EfiOpaqueEvent;
using EFI_HANDLE = EfiOpaqueHandle *;
using EFI_EVENT = EfiOpaqueEvent *;

static_assert(sizeof(UINTN) == 8 && sizeof(void *) == 8, "LP64 x86-64 only");

inline constexpr EFI_STATUS EFI_ERROR_BIT = 0x8000000000000000ULL;
constexpr EFI_STATUS efi_error_code(UINTN n) { return EFI_ERROR_BIT | n; }
constexpr bool EFI_ERROR(EFI_STATUS s) { return (s & EFI_ERROR_BIT) != 0; }

inline constexpr EFI_STATUS EFI_SUCCESS = 0;
inline constexpr EFI_STATUS EFI_WARN_UNKNOWN_GLYPH = 1;
inline constexpr EFI_STATUS EFI_WARN_DELETE_FAILURE = 2;
inline constexpr EFI_STATUS EFI_WARN_WRITE_FAILURE = 3;
inline constexpr EFI_STATUS EFI_WARN_BUFFER_TOO_SMALL = 4;
inline constexpr EFI_STATUS EFI_WARN_STALE_DATA = 5;
inline constexpr EFI_STATUS EFI_WARN_FILE_SYSTEM = 6;
inline constexpr EFI_STATUS EFI_WARN_RESET_REQUIRED = 7;

inline constexpr EFI_STATUS EFI_LOAD_ERROR = efi_error_code(1);
inline constexpr EFI_STATUS EFI_INVALID_PARAMETER = efi_error_code(2);
inline constexpr EFI_STATUS EFI_UNSUPPORTED = efi_error_code(3);
inline constexpr EFI_STATUS EFI_BAD_BUFFER_SIZE = efi_error_code(4);
inline constexpr EFI_STATUS EFI_BUFFER_TOO_SMALL = efi_error_code(5);
inline constexpr EFI_STATUS EFI_NOT_READY = efi_error_code(6);
inline constexpr EFI_STATUS EFI_DEVICE_ERROR = efi_error_code(7);
inline constexpr EFI_STATUS EFI_WRITE_PROTECTED = efi_error_code(8);
inline constexpr EFI_STATUS EFI_OUT_OF_RESOURCES = efi_error_code(9);
inline constexpr EFI_STATUS EFI_VOLUME_CORRUPTED = efi_error_code(10);
inline constexpr EFI_STATUS EFI_VOLUME_FULL = efi_error_code(11);
inline constexpr EFI_STATUS EFI_NO_MEDIA = efi_error_code(12);
inline constexpr EFI_STATUS EFI_MEDIA_CHANGED = efi_error_code(13);
inline constexpr EFI_STATUS EFI_NOT_FOUND = efi_error_code(14);
inline constexpr EFI_STATUS EFI_ACCESS_DENIED = efi_error_code(15);
inline constexpr EFI_STATUS EFI_NO_RESPONSE = efi_error_code(16);
inline constexpr EFI_STATUS EFI_NO_MAPPING = efi_error_code(17);
inline constexpr EFI_STATUS EFI_TIMEOUT = efi_error_code(18);
inline constexpr EFI_STATUS EFI_NOT_STARTED = efi_error_code(19);
inline constexpr EFI_STATUS EFI_ALREADY_STARTED = efi_error_code(20);
inline constexpr EFI_STATUS EFI_ABORTED = efi_error_code(21);
inline constexpr EFI_STATUS EFI_ICMP_ERROR = efi_error_code(22);
inline constexpr EFI_STATUS EFI_TFTP_ERROR = efi_error_code(23);
inline constexpr EFI_STATUS EFI_PROTOCOL_ERROR = efi_error_code(24);
inline constexpr EFI_STATUS EFI_INCOMPATIBLE_VERSION = efi_error_code(25);
inline constexpr EFI_STATUS EFI_SECURITY_VIOLATION = efi_error_code(26);
inline constexpr EFI_STATUS EFI_CRC_ERROR = efi_error_code(27);
inline constexpr EFI_STATUS EFI_END_OF_MEDIA = efi_error_code(28);
inline constexpr EFI_STATUS EFI_END_OF_FILE = efi_error_code(31);
inline constexpr EFI_STATUS EFI_INVALID_LANGUAGE = efi_error_code(32);
inline constexpr EFI_STATUS EFI_COMPROMISED_DATA = efi_error_code(33);
inline constexpr EFI_STATUS EFI_IP_ADDRESS_CONFLICT = efi_error_code(34);
inline constexpr EFI_STATUS EFI_HTTP_ERROR = efi_error_code(35);

struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];

  friend constexpr bool operator==(const EFI_GUID &a, const EFI_GUID &b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; i++)
      if (a.Data4[i] != b.Data4[i]) return false;
    return true;
  }
};
static_assert(sizeof(EFI_GUID) == 16 && alignof(EFI_GUID) == 4);

struct EFI_TABLE_HEADER {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
};
static_assert(sizeof(EFI_TABLE_HEADER) == 24);

enum EFI_ALLOCATE_TYPE : UINT32 {
  AllocateAnyPages = 0,
  AllocateMaxAddress = 1,
  AllocateAddress = 2,
};

enum EFI_MEMORY_TYPE : UINT32 {
  EfiReservedMemoryType = 0,
  EfiLoaderCode = 1,
  EfiLoaderData = 2,
  EfiBootServicesCode = 3,
  EfiBootServicesData = 4,
  EfiRuntimeServicesCode = 5,
  EfiRuntimeServicesData = 6,
  EfiConventionalMemory = 7,
  EfiUnusableMemory = 8,
  EfiACPIReclaimMemory = 9,
  EfiACPIMemoryNVS = 10,
  EfiMemoryMappedIO = 11,
  EfiMemoryMappedIOPortSpace = 12,
  EfiPalCode = 13,
  EfiPersistentMemory = 14,
  EfiUnacceptedMemoryType = 15,
};

inline constexpr UINT64 EFI_PAGE_SIZE = 4096;
constexpr UINT64 EFI_SIZE_TO_PAGES(UINT64 size) { return (size >> 12) + ((size & 0xfff) != 0); }

// Memory attribute bits of EFI_MEMORY_DESCRIPTOR.Attribute.
inline constexpr UINT64 EFI_MEMORY_UC = 0x1;
inline constexpr UINT64 EFI_MEMORY_WC = 0x2;
inline constexpr UINT64 EFI_MEMORY_WT = 0x4;
inline constexpr UINT64 EFI_MEMORY_WB = 0x8;
inline constexpr UINT64 EFI_MEMORY_UCE = 0x10;
inline constexpr UINT64 EFI_MEMORY_WP = 0x1000;
inline constexpr UINT64 EFI_MEMORY_RP = 0x2000;
inline constexpr UINT64 EFI_MEMORY_XP = 0x4000;
inline constexpr UINT64 EFI_MEMORY_NV = 0x8000;
inline constexpr UINT64 EFI_MEMORY_MORE_RELIABLE = 0x10000;
inline constexpr UINT64 EFI_MEMORY_RO = 0x20000;
inline constexpr UINT64 EFI_MEMORY_SP = 0x40000;
inline constexpr UINT64 EFI_MEMORY_RUNTIME = 0x8000000000000000ULL;

struct EFI_MEMORY_DESCRIPTOR {
  UINT32 Type;
  UINT32 Pad;
  EFI_PHYSICAL_ADDRESS PhysicalStart;
  EFI_VIRTUAL_ADDRESS VirtualStart;
  UINT64 NumberOfPages;
  UINT64 Attribute;
};
static_assert(sizeof(EFI_MEMORY_DESCRIPTOR) == 40);
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, PhysicalStart) == 8);
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, Attribute) == 32);

struct EFI_TIME {
  UINT16 Year;
  UINT8 Month;
  UINT8 Day;
  UINT8 Hour;
  UINT8 Minute;
  UINT8 Second;
  UINT8 Pad1;
  UINT32 Nanosecond;
  int16_t TimeZone;
  UINT8 Daylight;
  UINT8 Pad2;
};
static_assert(sizeof(EFI_TIME) == 16);

struct EFI_TIME_CAPABILITIES {
  UINT32 Resolution;
  UINT32 Accuracy;
  BOOLEAN SetsToZero;
};
