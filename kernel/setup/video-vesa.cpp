#include "kernel/setup/setup-seam.h"
#include "kernel/setup/setup-state.h"
#include "kernel/setup/setup-string.h"
#include "kernel/setup/vbe.h"
#include "kernel/setup/video.h"

namespace zorva::setup {

VbeControllerInfo vbe_info;
VbeModeInfo vbe_mode;

namespace {


constexpr uint32_t kVesaSignature = 0x41534556;  // "VESA"
constexpr uint16_t kVbeOk = 0x004f;
constexpr uint16_t kTextAttrMask = 0x15, kTextAttr = 0x05;  // supported, BIOS output, text
constexpr uint16_t kGraphicsAttr = 0x99;  // supported, colour, graphics, linear frame buffer
constexpr uint16_t kLinearFrameBuffer = 0x4000;

bool is_text(uint16_t attr) { return (attr & kTextAttrMask) == kTextAttr; }
bool is_graphics(uint16_t attr) { return (attr & kGraphicsAttr) == kGraphicsAttr; }

bool query_mode(uint16_t n) {
  memset(&vbe_mode, 0, sizeof(vbe_mode));
  BiosRegs in, out;
  bios_regs_init(in);
  in.ax = 0x4f01;
  in.cx = n;
  in.di = ds_offset(&vbe_mode);
  bios_call(0x10, &in, &out);
  return out.ax == kVbeOk;
}

void store_graphics_params() {
  screen_info &si = setup_boot_params.screen_info;
  si.orig_video_isVGA = 0x23;  // VESA linear frame buffer
  si.vesa_attributes = vbe_mode.attributes;
  si.lfb_linelength = vbe_mode.bytes_per_line;
  si.lfb_width = vbe_mode.width;
  si.lfb_height = vbe_mode.height;
  si.lfb_depth = vbe_mode.bpp;
  si.pages = vbe_mode.image_pages;
  si.lfb_base = vbe_mode.lfb_ptr;
  memcpy(&si.red_size, vbe_mode.masks, sizeof(vbe_mode.masks));
  si.lfb_size = vbe_info.total_memory;

  BiosRegs in, out;
  if (vbe_mode.bpp <= 8) {
    uint8_t dac = 6;
    if (vbe_info.capabilities & 1) {
      bios_regs_init(in);
      in.ax = 0x4f08;
      in.bh = 8;
      bios_call(0x10, &in, &out);
      if (out.ax == kVbeOk) dac = out.bh;
    }
    si.red_size = si.green_size = si.blue_size = si.rsvd_size = dac;
    si.red_pos = si.green_pos = si.blue_pos = si.rsvd_pos = 0;
  }

  bios_regs_init(in);
  in.ax = 0x4f0a;
  bios_call(0x10, &in, &out);
  if (out.ax == kVbeOk) {
    si.vesapm_seg = out.es;
    si.vesapm_off = out.di;
  }
}

}  // namespace

int vesa_probe() {
  VideoCard &card = video_cards[1];
  card.modes = static_cast<VideoMode *>(ds_pointer(static_cast<uint16_t>((heap_ptr + 1) & ~1u)));

  BiosRegs in, out;
  bios_regs_init(in);
  in.ax = 0x4f00;
  in.di = ds_offset(&vbe_info);
  bios_call(0x10, &in, &out);
  if (out.ax != kVbeOk || vbe_info.signature != kVesaSignature || vbe_info.version < 0x0102) return 0;

  // The list ends at 0xffff; a list without its end stops at the end of its segment.
  int listed = 0;
  for (uint32_t off = vbe_info.mode_list_off; off + 2 <= 0x10000; off += 2) {
    const uint16_t n = far_read16(vbe_info.mode_list_seg, static_cast<uint16_t>(off));
    if (n == 0xffff || heap_free(2) < sizeof(VideoMode)) break;
    if (n > 0x1ff || !query_mode(n)) continue;
    uint16_t depth;
    if (is_text(vbe_mode.attributes)) depth = 0;
    else if (is_graphics(vbe_mode.attributes) && (vbe_mode.memory_model == 4 || vbe_mode.memory_model == 6) &&
             vbe_mode.planes == 1)
      depth = vbe_mode.bpp;
    else continue;
    VideoMode *slot = video_list_slot();
    *slot = {static_cast<uint16_t>(0x200 + n), vbe_mode.width, vbe_mode.height, depth};
    ++listed;
  }
  return listed;
}

int vesa_set_mode(const VideoMode *mode) {
  uint16_t n = static_cast<uint16_t>(mode->mode - 0x200);
  if (!query_mode(n)) return -1;
  bool graphics;
  if (is_text(vbe_mode.attributes)) {
    graphics = false;
  } else if (is_graphics(vbe_mode.attributes)) {
    graphics = true;
    n |= kLinearFrameBuffer;
  } else {
    return -1;
  }
  BiosRegs in, out;
  bios_regs_init(in);
  in.ax = 0x4f02;
  in.bx = n;
  bios_call(0x10, &in, &out);
  if (out.ax != kVbeOk) return -1;

  video.graphic = graphics;
  if (graphics) {
    store_graphics_params();
  } else {
    video.force_cols = mode->x;
    video.force_rows = mode->y;
    video.restore = true;
  }
  return 0;
}

void vesa_store_edid() {
  memset(&setup_boot_params.edid_info, 0x13, sizeof(setup_boot_params.edid_info));
  if (vbe_info.version < 0x0200) return;
  BiosRegs in, out;
  bios_regs_init(in);
  in.ax = 0x4f15;
  in.bx = 0;
  in.es = 0;
  in.di = 0;
  bios_call(0x10, &in, &out);
  if (out.ax != kVbeOk) return;
  bios_regs_init(in);
  in.ax = 0x4f15;
  in.bx = 1;
  in.di = ds_offset(&setup_boot_params.edid_info);
  bios_call(0x10, &in, nullptr);
}

}  // namespace zorva::setup
