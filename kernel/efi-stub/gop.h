// Graphics output: the EFI stub picks a graphics output protocol, sets the mode that
// "video=efifb:" asks for, and describes the frame buffer and the monitor's EDID to the
// kernel proper in screen_info and edid_info.
#pragma once

#include <cstdint>

#include "efi/efi.h"
#include "efi/graphics-output.h"
#include "kernel/include/boot-params.h"

namespace zorva {

// Chooses the protocol (one on a console-out handle first), applies stub_video_option and
// fills the records that are given. EFI_NOT_FOUND without a usable protocol (the records
// are left as they are), else EFI_SUCCESS or the handle look-up's failure.
EFI_STATUS stub_setup_gop(screen_info *si, edid_info *edid);

// Answers whether the mode is the one wanted.
using GopMatch = bool (*)(const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *info, uint32_t mode, void *ctx);

// The first mode (0 to MaxMode - 1, those QueryMode describes) that match accepts; else
// ctx itself taken as a mode number.
uint32_t gop_choose_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL *gop, GopMatch match, void *ctx);

// The resolution, format and depth of stub_video_option (ctx is not read).
bool gop_match_resolution(const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *info, uint32_t mode, void *ctx);

// Keeps the largest usable mode in ctx (a GopLargest); never accepts.
struct GopLargest {
  uint32_t mode;
  uint32_t area;
  uint8_t depth;
};
bool gop_match_largest(const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *info, uint32_t mode, void *ctx);

// Prints one line of the mode list (ctx: the current mode number); never accepts.
bool gop_list_mode(const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *info, uint32_t mode, void *ctx);

// 32 for the RGB and BGR formats; for PixelBitMask the span of the four masks together.
uint32_t gop_pixel_bits(EFI_GRAPHICS_PIXEL_FORMAT format, const EFI_PIXEL_BITMASK &masks);

// Lowest set bit and span of mask (both 0 for 0).
void gop_mask_position(uint32_t mask, uint8_t *pos, uint8_t *size);

}  // namespace zorva
