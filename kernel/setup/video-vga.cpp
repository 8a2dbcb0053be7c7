#include "kernel/setup/setup-seam.h"
#include "kernel/setup/setup-state.h"
#include "kernel/setup/video.h"

namespace zorva::setup {

namespace {

constexpr VideoMode kCgaModes[] = {{0x0f00, 80, 25, 0}};
constexpr VideoMode kEgaModes[] = {{0x0f00, 80, 25, 0}, {0x0f01, 80, 43, 0}};
constexpr VideoMode kVgaModes[] = {
    {0x0f00, 80, 25, 0}, {0x0f01, 80, 50, 0}, {0x0f02, 80, 43, 0}, {0x0f03, 80, 28, 0},
    {0x0f05, 80, 30, 0}, {0x0f06, 80, 34, 0}, {0x0f07, 80, 60, 0},
};

void int10(uint16_t ax, uint8_t bl = 0, uint16_t cx = 0) {
  BiosRegs r;
  bios_regs_init(r);
  r.ax = ax;
  r.bl = bl;
  r.cx = cx;
  bios_call(0x10, &r, nullptr);
}

void font_8x8() {
  int10(0x1112);
  int10(0x1200, 0x20);
  int10(0x1201, 0x34);           // no cursor emulation
  int10(0x0100, 0, 0x0607);      // cursor on lines 6-7
}

void font_8x14() {
  int10(0x1111);
  int10(0x1201, 0x34);
  int10(0x0100, 0, 0x0b0c);
}

void scan_lines_480() {
  const uint16_t crtc = crtc_base();
  static constexpr uint8_t kRegs[][2] = {{0x11, 0x0c}, {0x06, 0x0b}, {0x07, 0x3e}, {0x10, 0xea},
                                         {0x12, 0xdf}, {0x15, 0xe7}, {0x16, 0x04}};
  for (const auto &r : kRegs) out_idx(r[1], crtc, r[0]);
  outb((inb(0x3cc) & 0x0d) | 0xe2, 0x3c2);
}

void vertical_end(uint16_t lines) {
  const uint16_t crtc = crtc_base();
  out_idx(0x3e, crtc, 0x07);
  out_idx(static_cast<uint8_t>(lines - 1), crtc, 0x12);
}

}  // namespace

int vga_probe() {
  VideoCard &card = video_cards[0];
  screen_info &si = setup_boot_params.screen_info;
  BiosRegs in, out;
  bios_regs_init(in);
  in.ax = 0x1200;
  in.bl = 0x10;
  bios_call(0x10, &in, &out);
  si.orig_video_ega_bx = out.bx;

  if (out.bl == 0x10) {
    video.adapter = Adapter::cga;
    card.card_name = "CGA/MDA/HGC";
    card.modes = kCgaModes;
    return 1;
  }
  bios_regs_init(in);
  in.ax = 0x1a00;
  bios_call(0x10, &in, &out);
  if (out.al == 0x1a) {
    video.adapter = Adapter::vga;
    si.orig_video_isVGA = 1;
    card.card_name = "VGA";
    card.modes = kVgaModes;
    return sizeof(kVgaModes) / sizeof(kVgaModes[0]);
  }
  video.adapter = Adapter::ega;
  card.card_name = "EGA";
  card.modes = kEgaModes;
  return 2;
}

int vga_set_mode(const VideoMode *mode) {
  BiosRegs in, out;
  bios_regs_init(in);
  in.ah = 0x0f;
  bios_call(0x10, &in, &out);
  int10(out.al == 7 ? 0x0007 : 0x0003);
  video.restore = true;
  video.force_cols = mode->x;
  video.force_rows = mode->y;

  switch (mode->mode) {
    case 0x0f01:
      font_8x8();
      break;
    case 0x0f02:
      int10(0x1201, 0x30);  // 350 scan lines
      int10(0x0003);
      font_8x8();
      break;
    case 0x0f03:
      font_8x14();
      break;
    case 0x0f05:
      scan_lines_480();
      vertical_end(480);
      break;
    case 0x0f06:
      scan_lines_480();
      font_8x14();
      vertical_end(476);
      break;
    case 0x0f07:
      scan_lines_480();
      font_8x8();
      vertical_end(480);
      break;
    default:
      break;
  }
  return 0;
}

}  // namespace zorva::setup
