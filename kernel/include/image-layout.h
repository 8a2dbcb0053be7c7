// Fixed places of the kernel image file. File offsets equal relative virtual addresses:
// the image is linked at base 0 and every section has equal file and virtual offsets.
#pragma once

#include <cstdint>

namespace zorva {

// Real-mode part: the boot sector and the setup sectors.
inline constexpr uint32_t IMAGE_MAGIC32_OFFSET = 0x38;  // no reader; kept for loaders
inline constexpr uint32_t IMAGE_MAGIC32 = 0x818223cd;
inline constexpr uint32_t IMAGE_PE_HEADER_OFFSET = 0x40;  // e_lfanew
inline constexpr uint32_t IMAGE_SECTION_TABLE_OFFSET = 0xf8;
inline constexpr uint32_t IMAGE_SECTION_COUNT = 4;
inline constexpr uint32_t IMAGE_FILLER_START = 0x198;  // 0xff bytes up to the header
inline constexpr uint8_t IMAGE_FILLER_BYTE = 0xff;
inline constexpr uint32_t IMAGE_SENTINEL_OFFSET = 0x1ef;
inline constexpr uint32_t IMAGE_SETUP_HEADER_OFFSET = 0x1f1;
inline constexpr uint32_t IMAGE_SETUP_ENTRY = 0x26c;     // where `jump` leads
inline constexpr uint32_t IMAGE_HEADERS_SIZE = 0x1000;   // SizeOfHeaders; .setup follows
inline constexpr uint32_t IMAGE_COMPAT_OFFSET = 0x4000;  // .compat section
inline constexpr uint32_t IMAGE_COMPAT_SIZE = 0x1000;
inline constexpr uint32_t IMAGE_KERNEL_VERSION_OFFSET = 0x4500;
inline constexpr uint32_t IMAGE_SETUP_SIGNATURE_OFFSET = 0x4678;
inline constexpr uint32_t IMAGE_SETUP_SIGNATURE = 0x5a5aaa55;

// Protected-mode part, from the 32-bit start on.
inline constexpr uint32_t IMAGE_SETUP_SECTS = 39;
inline constexpr uint32_t IMAGE_PROTECTED_START = (IMAGE_SETUP_SECTS + 1) * 512;
static_assert(IMAGE_PROTECTED_START == 0x5000);
inline constexpr uint32_t IMAGE_HEAD64_DELTA = 0x200;      // 64-bit start after the 32-bit one
inline constexpr uint32_t IMAGE_PAYLOAD_OFFSET = 0x2cc;    // from the 32-bit start
inline constexpr uint32_t IMAGE_HANDOVER64_DELTA = 0x200;  // 64-bit after 32-bit hand-over entry

// setup_sects a loader substitutes when the header says 0.
inline constexpr uint32_t SETUP_SECTS_DEFAULT = 4;

// The 32-bit start of an image, from its setup_sects (0 stands for 4).
constexpr uint32_t image_protected_start(uint8_t setup_sects) {
  return (uint32_t{setup_sects == 0 ? uint8_t{SETUP_SECTS_DEFAULT} : setup_sects} + 1) * 512;
}

}  // namespace zorva
