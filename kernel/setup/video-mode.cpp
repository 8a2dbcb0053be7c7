#include "kernel/setup/setup-console.h"
#include "kernel/setup/setup-printf.h"
#include "kernel/setup/setup-seam.h"
#include "kernel/setup/setup-state.h"
#include "kernel/setup/setup-string.h"
#include "kernel/setup/video.h"

namespace zorva::setup {

VideoState video;

VideoCard video_cards[kVideoCards] = {
    {"VGA", vga_set_mode, vga_probe, nullptr, 0, false, 0, 0},
    {"VESA", vesa_set_mode, vesa_probe, nullptr, 0, false, 0x200, 0x200},
    {"BIOS", bios_card_set_mode, bios_probe, nullptr, 0, true, 0x100, 0x80},
};

namespace {

constexpr uint16_t kBlankCell = 0x0720;
constexpr uint8_t kNoCursor = 0x01;  // screen_info flags

void recalc_vertical_end() {
  const uint16_t rows = video.force_rows ? video.force_rows : far_read8(0, kBdaRowsMinus1) + 1;
  const uint16_t lines = static_cast<uint16_t>(rows * far_read16(0, kBdaCharHeight) - 1);
  const uint16_t crtc = crtc_base();
  uint8_t overflow = in_idx(crtc, 0x07);
  out_idx(in_idx(crtc, 0x11) & 0x7f, crtc, 0x11);  // unlock
  out_idx(static_cast<uint8_t>(lines), crtc, 0x12);
  overflow = (overflow & 0xbd) | ((lines >> 7) & 0x02) | ((lines >> 3) & 0x40);
  out_idx(overflow, crtc, 0x07);
}

void save_screen() {
  const screen_info &si = setup_boot_params.screen_info;
  const uint16_t cells = static_cast<uint16_t>(si.orig_video_cols * si.orig_video_lines);
  if (heap_free(2) < 2u * cells + 512) return;
  video.saved = {si.orig_video_cols, si.orig_video_lines, si.orig_x, si.orig_y,
                 static_cast<uint16_t *>(ds_pointer(heap_alloc(2 * cells, 2)))};
  far_copy_words_in(video.saved.data, video.text_segment, 0, cells);
}

void restore_screen() {
  screen_info &si = setup_boot_params.screen_info;
  const SavedScreen &s = video.saved;
  const uint16_t cols = si.orig_video_cols, rows = si.orig_video_lines;
  uint16_t dst = 0;
  for (uint16_t y = 0; y < rows; ++y) {
    uint16_t kept = 0;
    if (y < s.y) {
      kept = cols < s.x ? cols : s.x;
      far_copy_words_out(video.text_segment, dst, s.data + y * s.x, kept);
    }
    for (uint16_t x = kept; x < cols; ++x) far_write16(video.text_segment, dst + 2 * x, kBlankCell);
    dst = static_cast<uint16_t>(dst + 2 * cols);
  }
  const uint8_t x = static_cast<uint8_t>(s.curx < cols ? s.curx : cols - 1);
  const uint8_t y = static_cast<uint8_t>(s.cury < rows ? s.cury : rows - 1);
  BiosRegs r;
  bios_regs_init(r);
  r.ah = 0x02;
  r.bh = 0;
  r.dh = y;
  r.dl = x;
  bios_call(0x10, &r, nullptr);
  si.orig_x = x;
  si.orig_y = y;
}

}  // namespace

uint16_t crtc_base() { return (inb(0x3cc) & 1) ? 0x3d4 : 0x3b4; }

uint8_t in_idx(uint16_t port, uint8_t index) {
  outb(index, port);
  return inb(port + 1);
}

void out_idx(uint8_t value, uint16_t port, uint8_t index) { outw(static_cast<uint16_t>(index | (value << 8)), port); }

VideoMode *video_list_slot() {
  if (heap_free(2) < sizeof(VideoMode)) return nullptr;
  return static_cast<VideoMode *>(ds_pointer(heap_alloc(sizeof(VideoMode), 2)));
}

void mode_params_store() {
  if (video.graphic) return;
  screen_info &si = setup_boot_params.screen_info;
  BiosRegs in, out;
  bios_regs_init(in);
  in.ah = 0x03;
  bios_call(0x10, &in, &out);
  si.orig_x = out.dl;
  si.orig_y = out.dh;
  const bool no_cursor = (out.ch & 0x20) || (out.ch & 0x1f) > (out.cl & 0x1f);
  si.flags = static_cast<uint8_t>((si.flags & ~kNoCursor) | (no_cursor ? kNoCursor : 0));

  bios_regs_init(in);
  in.ah = 0x0f;
  bios_call(0x10, &in, &out);
  si.orig_video_mode = out.al & 0x7f;
  si.orig_video_page = out.bh;
  video.text_segment = si.orig_video_mode == 7 ? 0xb000 : 0xb800;

  si.orig_video_points = far_read16(0, kBdaCharHeight);
  uint16_t cols = far_read16(0, kBdaColumns);
  uint16_t rows = video.adapter == Adapter::cga ? 25 : far_read8(0, kBdaRowsMinus1) + 1;
  if (video.force_cols) cols = video.force_cols;
  if (video.force_rows) rows = video.force_rows;
  si.orig_video_cols = static_cast<uint8_t>(cols);
  si.orig_video_lines = static_cast<uint8_t>(rows);
}

void video_probe_cards(bool unsafe) {
  if (video.probed[unsafe]) return;
  video.probed[unsafe] = true;
  for (VideoCard &card : video_cards)
    if (card.unsafe == unsafe) card.nmodes = card.probe ? card.probe() : 0;
}

bool video_mode_defined(uint16_t mode) {
  for (const VideoCard &card : video_cards)
    for (int i = 0; i < card.nmodes; ++i)
      if (card.modes[i].mode == mode) return true;
  return false;
}

int video_set_mode(uint32_t mode, uint16_t *canonical) {
  if (mode == kVideoCurrentMode) {
    *canonical = kVideoCurrentMode;
    return 0;
  }
  if (mode == kVideoNormal) mode = kVideo80x25;
  else if (mode == kVideoExtended) mode = kVideo8Point;
  const bool recalc = mode & kVideoRecalc;
  const uint32_t number = mode & ~uint32_t{kVideoRecalc};

  int result = -1;
  bool found = false;
  uint32_t position = 0;
  for (VideoCard &card : video_cards) {
    for (int i = 0; i < card.nmodes && !found; ++i) {
      const VideoMode &m = card.modes[i];
      const bool shown = m.x || m.y;
      if ((shown && number == position) || number == m.mode || number == (uint32_t{m.y} << 8) + m.x) {
        found = true;
        *canonical = m.mode;
        result = card.set_mode(&m);
      }
      if (shown) ++position;
    }
    if (found) break;
  }
  if (!found) {
    for (VideoCard &card : video_cards) {
      if (card.xmode_n && number >= card.xmode_first && number < uint32_t{card.xmode_first} + card.xmode_n) {
        const VideoMode m = {static_cast<uint16_t>(number), 0, 0, 0};
        found = true;
        *canonical = m.mode;
        result = card.set_mode(&m);
        break;
      }
    }
  }
  if (result == 0 && recalc) recalc_vertical_end();
  return result;
}

void video_mode_select() {
  uint32_t mode = setup_boot_params.hdr.vid_mode;
  heap_ptr = kSetupEnd;
  mode_params_store();
  save_screen();
  video_probe_cards(false);

  uint16_t set;
  for (;;) {
    if (mode == kVideoAsk) mode = video_mode_menu();
    if (!video_set_mode(mode, &set)) break;
    setup_printf("Undefined video mode number: %x\n", mode);
    mode = kVideoAsk;
  }
  // The kernel proper learns the mode that was set, not the alias or menu position that
  // chose it.
  setup_boot_params.hdr.vid_mode = set;
  vesa_store_edid();
  mode_params_store();
  if (video.restore && !video.graphic && video.saved.data) restore_screen();
}

}  // namespace zorva::setup
