// Device-path node header and the node types we build or walk.
#pragma once

#include "efi-types.h"

struct EFI_DEVICE_PATH_PROTOCOL {
  UINT8 Type;
  UINT8 SubType;
  UINT8 Length[2];  // little-endian, at least 4; unaligned in real paths

  static constexpr EFI_GUID guid = {0x09576e91, 0x6d3f, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
};
using EFI_DEVICE_PATH = EFI_DEVICE_PATH_PROTOCOL;
static_assert(sizeof(EFI_DEVICE_PATH) == 4 && alignof(EFI_DEVICE_PATH) == 1);

inline constexpr UINT8 HARDWARE_DEVICE_PATH = 0x01;
inline constexpr UINT8 ACPI_DEVICE_PATH = 0x02;
inline constexpr UINT8 MESSAGING_DEVICE_PATH = 0x03;
inline constexpr UINT8 MEDIA_DEVICE_PATH = 0x04;
inline constexpr UINT8 BBS_DEVICE_PATH = 0x05;
inline constexpr UINT8 END_DEVICE_PATH_TYPE = 0x7f;

inline constexpr UINT8 END_ENTIRE_DEVICE_PATH_SUBTYPE = 0xff;
inline constexpr UINT8 END_INSTANCE_DEVICE_PATH_SUBTYPE = 0x01;

inline constexpr UINT8 HW_VENDOR_DP = 0x04;
inline constexpr UINT8 MEDIA_HARDDRIVE_DP = 0x01;
inline constexpr UINT8 MEDIA_CDROM_DP = 0x02;
inline constexpr UINT8 MEDIA_VENDOR_DP = 0x03;
inline constexpr UINT8 MEDIA_FILEPATH_DP = 0x04;

inline constexpr UINT8 ACPI_DP = 0x01;
inline constexpr UINT8 MSG_URI_DP = 0x18;

// ACPI device node: compressed EISA HID and UID. Packed: nodes lie at any byte address.
struct __attribute__((packed)) ACPI_HID_DEVICE_PATH {
  EFI_DEVICE_PATH Header;
  UINT32 HID;
  UINT32 UID;
};
static_assert(sizeof(ACPI_HID_DEVICE_PATH) == 12 && alignof(ACPI_HID_DEVICE_PATH) == 1);
static_assert(offsetof(ACPI_HID_DEVICE_PATH, HID) == 4 && offsetof(ACPI_HID_DEVICE_PATH, UID) == 8);

// Media hard-drive node: one partition of a disk, in blocks of the disk's media.
struct __attribute__((packed)) HARDDRIVE_DEVICE_PATH {
  EFI_DEVICE_PATH Header;
  UINT32 PartitionNumber;  // 1-based
  UINT64 PartitionStart;
  UINT64 PartitionSize;
  UINT8 Signature[16];
  UINT8 MBRType;        // MBR_TYPE_*
  UINT8 SignatureType;  // SIGNATURE_TYPE_*
};
static_assert(sizeof(HARDDRIVE_DEVICE_PATH) == 42 && alignof(HARDDRIVE_DEVICE_PATH) == 1);
static_assert(offsetof(HARDDRIVE_DEVICE_PATH, PartitionStart) == 8);
static_assert(offsetof(HARDDRIVE_DEVICE_PATH, Signature) == 24);
static_assert(offsetof(HARDDRIVE_DEVICE_PATH, MBRType) == 40);

inline constexpr UINT8 MBR_TYPE_PCAT = 0x01;
inline constexpr UINT8 MBR_TYPE_EFI_PARTITION_TABLE_HEADER = 0x02;
inline constexpr UINT8 SIGNATURE_TYPE_MBR = 0x01;
inline constexpr UINT8 SIGNATURE_TYPE_GUID = 0x02;

// Media CD-ROM node: an El Torito boot image, start and size in the disc's media blocks.
struct __attribute__((packed)) CDROM_DEVICE_PATH {
  EFI_DEVICE_PATH Header;
  UINT32 BootEntry;
  UINT64 PartitionStart;
  UINT64 PartitionSize;
};
static_assert(sizeof(CDROM_DEVICE_PATH) == 24 && alignof(CDROM_DEVICE_PATH) == 1);
static_assert(offsetof(CDROM_DEVICE_PATH, PartitionStart) == 8);

// EISA id of PNP0501, a 16550-compatible serial port, as an ACPI HID.
inline constexpr UINT32 EISA_PNP_ID_PNP0501 = 0x050141D0;

// The URI node carries 8-bit text filling its payload, without a terminator; the file-path
// node (MEDIA_FILEPATH_DP) a NUL-terminated UTF-16 path filling its payload. Both payloads
// start right after the 4-byte header and may be unaligned.

inline UINT16 device_path_node_length(const EFI_DEVICE_PATH *dp) {
  return (UINT16)(dp->Length[0] | (dp->Length[1] << 8));
}

// The loaded-image device path: the full path the image was loaded from.
struct EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL {
  static constexpr EFI_GUID guid = {0xbc62157e, 0x3e33, 0x4fec, {0x99, 0x20, 0x2d, 0x3b, 0x36, 0xd7, 0x50, 0xdf}};
};
