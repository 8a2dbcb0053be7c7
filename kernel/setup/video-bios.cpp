#include "kernel/setup/setup-seam.h"
#include "kernel/setup/setup-state.h"
#include "kernel/setup/video.h"

namespace zorva::setup {

int bios_set_mode(uint8_t m) {
  BiosRegs in, out;
  bios_regs_init(in);
  in.ah = 0x00;
  in.al = m;
  bios_call(0x10, &in, nullptr);
  bios_regs_init(in);
  in.ah = 0x0f;
  bios_call(0x10, &in, &out);
  video.restore = true;
  if ((out.al & 0x7f) == m) return 0;
  const uint8_t original = setup_boot_params.screen_info.orig_video_mode;
  if ((out.al & 0x7f) != original) {
    bios_regs_init(in);
    in.ah = 0x00;
    in.al = original;
    bios_call(0x10, &in, nullptr);
  }
  return -1;
}

int bios_card_set_mode(const VideoMode *mode) { return bios_set_mode(static_cast<uint8_t>(mode->mode)); }

// Tries every BIOS mode from 0x14 up and keeps the text modes: it changes the display,
// so it runs only when the menu asks for a scan.
int bios_probe() {
  VideoCard &card = video_cards[2];
  card.modes = static_cast<VideoMode *>(ds_pointer(static_cast<uint16_t>((heap_ptr + 1) & ~1u)));
  if (video.adapter == Adapter::cga) return 0;

  const uint8_t saved = setup_boot_params.screen_info.orig_video_mode;
  int listed = 0;
  for (uint8_t m = 0x14; m <= 0x7f; ++m) {
    if (heap_free(2) < sizeof(VideoMode)) break;
    if (video_mode_defined(0x100 + m)) continue;
    if (bios_set_mode(m)) continue;
    if (in_idx(0x3c0, 0x10) & 1) continue;  // attribute controller: graphics
    if (in_idx(0x3ce, 0x06) & 1) continue;  // graphics controller: graphics
    if (in_idx(crtc_base(), 0x0f)) continue;  // the cursor is not at 0
    VideoMode *slot = video_list_slot();
    *slot = {static_cast<uint16_t>(0x100 + m), far_read16(0, kBdaColumns),
             static_cast<uint16_t>(far_read8(0, kBdaRowsMinus1) + 1), 0};
    ++listed;
  }
  BiosRegs in;
  bios_regs_init(in);
  in.ah = 0x00;
  in.al = saved;
  bios_call(0x10, &in, nullptr);
  return listed;
}

}  // namespace zorva::setup
