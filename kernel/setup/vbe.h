// The VBE controller and mode information blocks the setup asks the video BIOS for.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zorva::setup {

// The VBE controller and mode information blocks, with the fields the setup reads.
struct [[gnu::packed]] VbeControllerInfo {
  uint32_t signature;  // "VESA"
  uint16_t version;
  uint32_t oem_string;
  uint32_t capabilities;  // bit 0: the DAC width can be switched
  uint16_t mode_list_off;
  uint16_t mode_list_seg;
  uint16_t total_memory;  // 64 KiB units
  uint8_t rest[256 - 20];
};
static_assert(sizeof(VbeControllerInfo) == 256);

struct [[gnu::packed]] VbeModeInfo {
  uint16_t attributes;
  uint8_t _a[14];
  uint16_t bytes_per_line;
  uint16_t width;
  uint16_t height;
  uint8_t _b[2];
  uint8_t planes;
  uint8_t bpp;
  uint8_t _c;
  uint8_t memory_model;
  uint8_t _d;
  uint8_t image_pages;
  uint8_t _e;
  uint8_t masks[8];  // red, green, blue, reserved: size then position
  uint8_t _f[1];
  uint32_t lfb_ptr;
  uint8_t rest[256 - 44];
};
static_assert(sizeof(VbeModeInfo) == 256);
static_assert(offsetof(VbeModeInfo, bytes_per_line) == 16);
static_assert(offsetof(VbeModeInfo, planes) == 24);
static_assert(offsetof(VbeModeInfo, memory_model) == 27);
static_assert(offsetof(VbeModeInfo, image_pages) == 29);
static_assert(offsetof(VbeModeInfo, masks) == 31);
static_assert(offsetof(VbeModeInfo, lfb_ptr) == 40);

extern VbeControllerInfo vbe_info;
extern VbeModeInfo vbe_mode;

}  // namespace zorva::setup
