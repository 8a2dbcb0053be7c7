// Console geometry and frame buffer, at offset 0 of boot_params.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zorva {

// Describes the display that boot code hands on: the text cursor and mode, then a linear frame
// buffer with its size, line length and colour layout. It is plain data shared by position, so
// each field's offset is part of the contract and the assertions below turn a shifted field into a
// build error. The constants at the end give values for orig_video_isVGA and bits for
// capabilities.
struct [[gnu::packed]] screen_info {
  uint8_t orig_x;
  uint8_t orig_y;
  uint16_t ext_mem_k;
  uint16_t orig_video_page;
  uint8_t orig_video_mode;   // 7 selects the monochrome text buffer
  uint8_t orig_video_cols;   // 0 disables VGA output
  uint8_t flags;
  uint8_t unused2;
  uint16_t orig_video_ega_bx;
  uint16_t unused3;
  uint8_t orig_video_lines;  // 0 disables VGA output
  uint8_t orig_video_isVGA;
  uint16_t orig_video_points;
  uint16_t lfb_width;
  uint16_t lfb_height;
  uint16_t lfb_depth;
  uint32_t lfb_base;
  uint32_t lfb_size;
  uint16_t cl_magic;
  uint16_t cl_offset;
  // Bytes from one scan line to the next; it may exceed lfb_width * lfb_depth / 8 when lines are
  // padded, so row addresses must be stepped by this field.
  uint16_t lfb_linelength;
  // Each colour is a width in bits and the position of its lowest bit: size 8 at position 16 gives
  // the mask 0xff0000.
  uint8_t red_size;
  uint8_t red_pos;
  uint8_t green_size;
  uint8_t green_pos;
  uint8_t blue_size;
  uint8_t blue_pos;
  uint8_t rsvd_size;
  uint8_t rsvd_pos;
  uint16_t vesapm_seg;
  uint16_t vesapm_off;
  uint16_t pages;
  uint16_t vesa_attributes;
  uint32_t capabilities;
  uint32_t ext_lfb_base;
  uint8_t _reserved[2];
};

// The named fields end at 0x3e and the two reserved bytes fill the record to 64; growing it would
// move whatever follows in boot_params.
static_assert(sizeof(screen_info) == 0x40);
static_assert(offsetof(screen_info, orig_x) == 0x00);
static_assert(offsetof(screen_info, orig_y) == 0x01);
static_assert(offsetof(screen_info, ext_mem_k) == 0x02);
static_assert(offsetof(screen_info, orig_video_page) == 0x04);
static_assert(offsetof(screen_info, orig_video_mode) == 0x06);
static_assert(offsetof(screen_info, orig_video_cols) == 0x07);
static_assert(offsetof(screen_info, flags) == 0x08);
static_assert(offsetof(screen_info, unused2) == 0x09);
static_assert(offsetof(screen_info, orig_video_ega_bx) == 0x0a);
static_assert(offsetof(screen_info, unused3) == 0x0c);
static_assert(offsetof(screen_info, orig_video_lines) == 0x0e);
static_assert(offsetof(screen_info, orig_video_isVGA) == 0x0f);
static_assert(offsetof(screen_info, orig_video_points) == 0x10);
static_assert(offsetof(screen_info, lfb_width) == 0x12);
static_assert(offsetof(screen_info, lfb_height) == 0x14);
static_assert(offsetof(screen_info, lfb_depth) == 0x16);
static_assert(offsetof(screen_info, lfb_base) == 0x18);
static_assert(offsetof(screen_info, lfb_size) == 0x1c);
static_assert(offsetof(screen_info, cl_magic) == 0x20);
static_assert(offsetof(screen_info, cl_offset) == 0x22);
static_assert(offsetof(screen_info, lfb_linelength) == 0x24);
static_assert(offsetof(screen_info, red_size) == 0x26);
static_assert(offsetof(screen_info, red_pos) == 0x27);
static_assert(offsetof(screen_info, green_size) == 0x28);
static_assert(offsetof(screen_info, green_pos) == 0x29);
static_assert(offsetof(screen_info, blue_size) == 0x2a);
static_assert(offsetof(screen_info, blue_pos) == 0x2b);
static_assert(offsetof(screen_info, rsvd_size) == 0x2c);
static_assert(offsetof(screen_info, rsvd_pos) == 0x2d);
static_assert(offsetof(screen_info, vesapm_seg) == 0x2e);
static_assert(offsetof(screen_info, vesapm_off) == 0x30);
static_assert(offsetof(screen_info, pages) == 0x32);
static_assert(offsetof(screen_info, vesa_attributes) == 0x34);
// 0x36 is no multiple of 4: without the packed attribute this field would move to 0x38 and push
// ext_lfb_base to 0x3c.
static_assert(offsetof(screen_info, capabilities) == 0x36);
static_assert(offsetof(screen_info, ext_lfb_base) == 0x3a);
static_assert(offsetof(screen_info, _reserved) == 0x3e);

// orig_video_isVGA of an EFI frame buffer.
inline constexpr uint8_t VIDEO_TYPE_EFI = 0x70;
// capabilities
inline constexpr uint32_t VIDEO_CAPABILITY_SKIP_QUIRKS = 0x1;
// With this bit set, ext_lfb_base holds the upper half of the address: 0x40 there and 0x10000000
// in lfb_base mean 0x4010000000.
inline constexpr uint32_t VIDEO_CAPABILITY_64BIT_BASE = 0x2;

}  // namespace zorva
