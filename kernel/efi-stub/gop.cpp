#include "kernel/efi-stub/gop.h"

#include "efi/console-device.h"
#include "efi/edid.h"
#include "kernel/boot/memory-ops.h"
#include "kernel/efi-stub/efi-call.h"
#include "kernel/efi-stub/efi32-protocols.h"
#include "kernel/efi-stub/printk.h"
#include "kernel/efi-stub/video-option.h"
#include "kernel/efi-stub/wait-key.h"

namespace zorva {

namespace {

using G = EFI_GRAPHICS_OUTPUT_PROTOCOL;
using G32 = EfiGraphicsOutput32;
using M = EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE;
using M32 = EfiGraphicsOutputMode32;

constexpr uint64_t kListWaitUs = 10'000'000;

// The members of a protocol's mode record, in the firmware's width.
struct GopMode {
  uint32_t max_mode;
  uint32_t mode;
  const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *info;
  uint64_t frame_buffer_base;
};

bool read_mode(const G *gop, GopMode *out) {
  const M *mode = fw_field(gop, &G::Mode, &G32::Mode);
  if (!mode) return false;
  out->max_mode = fw_field(mode, &M::MaxMode, &M32::MaxMode);
  out->mode = fw_field(mode, &M::Mode, &M32::Mode);
  out->info = fw_field(mode, &M::Info, &M32::Info);
  out->frame_buffer_base = fw_field(mode, &M::FrameBufferBase, &M32::FrameBufferBase);
  return out->info != nullptr;
}

bool usable_format(EFI_GRAPHICS_PIXEL_FORMAT format) { return format <= PixelBitMask; }

// QueryMode; the information block is pool memory the caller frees.
EFI_STATUS query_mode(G *gop, uint32_t mode, EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **info) {
  UINTN size = 0;
  *info = nullptr;
  return fw_protocol_call(gop, &G::QueryMode, &G32::QueryMode, mode, &size, info);
}

uint32_t bit_span(uint32_t mask) { return mask ? 32 - __builtin_clz(mask) - __builtin_ctz(mask) : 0; }

// Target mode of kind 1: the number asked for, when the protocol has such a usable mode.
uint32_t requested_mode(G *gop, const GopMode &cur) {
  const uint32_t want = stub_video_option.mode;
  if (want == cur.mode) return cur.mode;
  if (want >= cur.max_mode) {
    stub_printk("\0013ERROR: Requested mode is invalid\n");
    return cur.mode;
  }
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *info = nullptr;
  if (EFI_ERROR(query_mode(gop, want, &info))) {
    stub_printk("\0013ERROR: Couldn't get mode information\n");
    return cur.mode;
  }
  const bool usable = usable_format(info->PixelFormat);
  (void)fw_free_pool(info);
  if (!usable) {
    stub_printk("\0013ERROR: Invalid PixelFormat\n");
    return cur.mode;
  }
  return want;
}

void list_modes(G *gop, const GopMode &cur) {
  stub_printk("Available graphics modes are 0-%u\n", cur.max_mode - 1);
  stub_printk("  * = current mode\n  - = unusable mode\n");
  (void)gop_choose_mode(gop, gop_list_mode, reinterpret_cast<void *>(uintptr_t{cur.mode}));
  stub_printk("\nPress any key to continue (or wait 10 seconds)\n");
  EFI_INPUT_KEY key{};
  const EFI_STATUS status = stub_wait_for_key(kListWaitUs, &key);
  if (status != EFI_SUCCESS && status != EFI_TIMEOUT) {
    stub_printk("\0013ERROR: Unable to read key, continuing in 10 seconds\n");
    (void)fw_stall(kListWaitUs);
  }
}

uint32_t target_mode(G *gop, const GopMode &cur) {
  switch (stub_video_option.kind) {
    case kVideoMode:
      return requested_mode(gop, cur);
    case kVideoResolution:
      if (gop_match_resolution(cur.info, cur.mode, nullptr)) return cur.mode;
      return gop_choose_mode(gop, gop_match_resolution, reinterpret_cast<void *>(uintptr_t{cur.mode}));
    case kVideoAuto: {
      GopLargest largest{};
      (void)gop_choose_mode(gop, gop_match_largest, &largest);
      return largest.mode;
    }
    case kVideoList:
      list_modes(gop, cur);
      return cur.mode;
    default:
      return cur.mode;
  }
}

void fill_screen_info(screen_info *si, const GopMode &cur) {
  const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION &info = *cur.info;
  si->orig_video_isVGA = VIDEO_TYPE_EFI;
  si->lfb_width = uint16_t(info.HorizontalResolution);
  si->lfb_height = uint16_t(info.VerticalResolution);
  si->lfb_base = uint32_t(cur.frame_buffer_base);
  si->ext_lfb_base = uint32_t(cur.frame_buffer_base >> 32);
  if (si->ext_lfb_base) si->capabilities |= VIDEO_CAPABILITY_64BIT_BASE;
  si->pages = 1;
  if (info.PixelFormat == PixelBitMask) {
    const EFI_PIXEL_BITMASK &m = info.PixelInformation;
    gop_mask_position(m.RedMask, &si->red_pos, &si->red_size);
    gop_mask_position(m.GreenMask, &si->green_pos, &si->green_size);
    gop_mask_position(m.BlueMask, &si->blue_pos, &si->blue_size);
    gop_mask_position(m.ReservedMask, &si->rsvd_pos, &si->rsvd_size);
    si->lfb_depth = uint16_t(si->red_size + si->green_size + si->blue_size + si->rsvd_size);
    si->lfb_linelength = uint16_t(si->lfb_depth * info.PixelsPerScanLine / 8);
  } else {
    const bool rgb = info.PixelFormat == PixelRedGreenBlueReserved8BitPerColor;
    si->red_size = si->green_size = si->blue_size = si->rsvd_size = 8;
    si->red_pos = rgb ? 0 : 16;
    si->green_pos = 8;
    si->blue_pos = rgb ? 16 : 0;
    si->rsvd_pos = 24;
    si->lfb_depth = 32;
    si->lfb_linelength = uint16_t(info.PixelsPerScanLine * 4);
  }
  si->lfb_size = uint32_t(si->lfb_height) * si->lfb_linelength;
  si->capabilities |= VIDEO_CAPABILITY_SKIP_QUIRKS;
}

// The EDID in force, else the one the driver read; a block shorter than 128 bytes is none.
void fill_edid_info(edid_info *edid, EFI_HANDLE handle) {
  void *proto = nullptr;
  if (EFI_ERROR(fw_handle_protocol_guid(handle, EFI_EDID_ACTIVE_PROTOCOL::guid, &proto)) || !proto) {
    proto = nullptr;
    if (EFI_ERROR(fw_handle_protocol_guid(handle, EFI_EDID_DISCOVERED_PROTOCOL::guid, &proto))) proto = nullptr;
  }
  // The active and the discovered protocol share one layout.
  const auto *e = static_cast<const EFI_EDID_DISCOVERED_PROTOCOL *>(proto);
  const uint32_t size = e ? fw_field(e, &EFI_EDID_DISCOVERED_PROTOCOL::SizeOfEdid, &EfiEdid32::SizeOfEdid) : 0;
  const uint8_t *bytes = e ? fw_field(e, &EFI_EDID_DISCOVERED_PROTOCOL::Edid, &EfiEdid32::Edid) : nullptr;
  if (bytes && size >= EDID_BLOCK_SIZE)
    memcpy(edid->dummy, bytes, EDID_BLOCK_SIZE);
  else
    memset(edid->dummy, 0, sizeof(edid->dummy));
}

}  // namespace

uint32_t gop_pixel_bits(EFI_GRAPHICS_PIXEL_FORMAT format, const EFI_PIXEL_BITMASK &masks) {
  if (format != PixelBitMask) return 32;
  return bit_span(masks.RedMask | masks.GreenMask | masks.BlueMask | masks.ReservedMask);
}

void gop_mask_position(uint32_t mask, uint8_t *pos, uint8_t *size) {
  *pos = mask ? uint8_t(__builtin_ctz(mask)) : 0;
  *size = uint8_t(bit_span(mask));
}

uint32_t gop_choose_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL *gop, GopMatch match, void *ctx) {
  GopMode cur{};
  const uint32_t max_mode = read_mode(gop, &cur) ? cur.max_mode : 0;
  for (uint32_t m = 0; m < max_mode; m++) {
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *info = nullptr;
    if (EFI_ERROR(query_mode(gop, m, &info)) || !info) continue;
    const bool chosen = match(info, m, ctx);
    (void)fw_free_pool(info);
    if (chosen) return m;
  }
  return uint32_t(reinterpret_cast<uintptr_t>(ctx));
}

bool gop_match_resolution(const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *info, uint32_t, void *) {
  const StubVideoOption &want = stub_video_option;
  if (!usable_format(info->PixelFormat)) return false;
  if (info->HorizontalResolution != want.width || info->VerticalResolution != want.height) return false;
  if (want.format >= 0 && uint32_t(want.format) != info->PixelFormat) return false;
  return want.depth == 0 || want.depth == gop_pixel_bits(info->PixelFormat, info->PixelInformation);
}

bool gop_match_largest(const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *info, uint32_t mode, void *ctx) {
  auto *best = static_cast<GopLargest *>(ctx);
  if (!usable_format(info->PixelFormat)) return false;
  const uint32_t area = info->HorizontalResolution * info->VerticalResolution;
  const uint32_t bits = gop_pixel_bits(info->PixelFormat, info->PixelInformation);
  if (area > best->area || (area == best->area && bits > best->depth)) {
    best->mode = mode;
    best->area = area;
    best->depth = uint8_t(bits);
  }
  return false;
}

bool gop_list_mode(const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *info, uint32_t mode, void *ctx) {
  const uint32_t current = uint32_t(reinterpret_cast<uintptr_t>(ctx));
  const EFI_GRAPHICS_PIXEL_FORMAT format = info->PixelFormat;
  const char *text = format == PixelRedGreenBlueReserved8BitPerColor   ? "rgb"
                     : format == PixelBlueGreenRedReserved8BitPerColor ? "bgr"
                     : format == PixelBitMask                          ? ""
                     : format == PixelBltOnly                          ? "blt"
                                                                       : "xxx";
  const uint8_t bits = format == PixelBitMask ? uint8_t(gop_pixel_bits(format, info->PixelInformation)) : 0;
  stub_printk("Mode %3u %c%c: Resolution %ux%u-%s%.0hhu\n", mode, mode == current ? '*' : ' ',
              usable_format(format) ? ' ' : '-', info->HorizontalResolution, info->VerticalResolution, text, bits);
  return false;
}

EFI_STATUS stub_setup_gop(screen_info *si, edid_info *edid) {
  UINTN count = 0;
  EFI_HANDLE *handles = nullptr;
  const EFI_STATUS status = fw_locate_handle_buffer(EFI_GRAPHICS_OUTPUT_PROTOCOL::guid, &count, &handles);
  if (EFI_ERROR(status)) return status;

  G *chosen = nullptr;
  EFI_HANDLE chosen_handle = nullptr;
  for (UINTN i = 0; i < count; i++) {
    const EFI_HANDLE h = fw_handle_at(handles, i);
    G *gop = nullptr;
    if (EFI_ERROR(fw_handle_protocol(h, &gop)) || !gop) continue;
    GopMode cur{};
    if (!read_mode(gop, &cur) || !usable_format(cur.info->PixelFormat)) continue;
    void *console = nullptr;
    if (!EFI_ERROR(fw_handle_protocol_guid(h, EFI_CONSOLE_OUT_DEVICE_GUID, &console))) {
      chosen = gop;
      chosen_handle = h;
      break;
    }
    if (!chosen) {
      chosen = gop;
      chosen_handle = h;
    }
  }
  if (!chosen) {
    (void)fw_free_pool(handles);
    return EFI_NOT_FOUND;
  }

  GopMode cur{};
  (void)read_mode(chosen, &cur);
  const uint32_t target = target_mode(chosen, cur);
  if (target != cur.mode &&
      EFI_ERROR(fw_protocol_call(chosen, &G::SetMode, &G32::SetMode, target)))
    stub_printk("\0013ERROR: Failed to set requested mode\n");

  if (si && read_mode(chosen, &cur)) fill_screen_info(si, cur);
  if (edid) fill_edid_info(edid, chosen_handle);

  (void)fw_free_pool(handles);
  return EFI_SUCCESS;
}

}  // namespace zorva
