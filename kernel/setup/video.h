// Video mode selection of the 16-bit setup: three drivers (VGA text modes through the BIOS
// and the CRTC, VESA BIOS extension modes, plain BIOS mode numbers), the menu, and what
// the kernel proper learns of the result in screen_info and edid_info.
#pragma once

#include <cstdint>

namespace zorva::setup {

// Mode numbers of vid_mode besides 0x100 + n (BIOS) and 0x200 + n (VESA).
inline constexpr uint16_t kVideo80x25 = 0x0f00;
inline constexpr uint16_t kVideo8Point = 0x0f01;
inline constexpr uint16_t kVideoCurrentMode = 0x0f04;
inline constexpr uint16_t kVideoNormal = 0xffff;
inline constexpr uint16_t kVideoExtended = 0xfffe;
inline constexpr uint16_t kVideoAsk = 0xfffd;
inline constexpr uint16_t kVideoRecalc = 0x8000;  // recalculate the vertical display end
// What typing "scan" in the menu reads as, in its base-16 reading of letters.
inline constexpr uint32_t kVideoScanEntry = 0x1ccb7;

struct VideoMode {
  uint16_t mode;
  uint16_t x;      // columns, or pixels for graphics
  uint16_t y;      // rows, or lines
  uint16_t depth;  // 0 for text, else bits per pixel
};
static_assert(sizeof(VideoMode) == 8);

struct VideoCard {
  const char *card_name;
  int (*set_mode)(const VideoMode *mode);
  int (*probe)();
  const VideoMode *modes;
  int nmodes;
  bool unsafe;  // probing changes the display: only on request
  uint16_t xmode_first;
  uint16_t xmode_n;  // mode numbers accepted without being listed
};

inline constexpr int kVideoCards = 3;
// VGA, VESA, BIOS, in this order.
extern VideoCard video_cards[kVideoCards];

enum class Adapter : uint8_t { cga, ega, vga };

struct SavedScreen {
  uint16_t x, y;
  uint16_t curx, cury;
  uint16_t *data;  // heap copy, or null
};

struct VideoState {
  Adapter adapter;
  uint16_t text_segment;  // 0xb000 for BIOS mode 7, else 0xb800
  SavedScreen saved;
  bool graphic;  // a VESA graphics mode is set
  bool restore;  // the screen contents should come back after the change
  uint16_t force_cols, force_rows;  // what the driver knows better than the BIOS data area
  bool probed[2];
};
extern VideoState video;

// Sets the requested (or chosen) mode and fills the video fields of boot_params.
void video_mode_select();

// 0 when the mode is set, -1 when no driver accepts it; *canonical gets the number of
// the mode that was set.
int video_set_mode(uint32_t mode, uint16_t *canonical);

// Probes each card of that class once.
void video_probe_cards(bool unsafe);

// Whether some card lists the mode number.
bool video_mode_defined(uint16_t mode);

// The text fields of screen_info from the BIOS (not in a VESA graphics mode).
void mode_params_store();

// The menu: the number typed or chosen (0x0f04 keeps the mode).
uint32_t video_mode_menu();

// A key code, or 0 after 30 changes of the RTC's seconds.
uint8_t key_wait_timeout();

// The EDID block into edid_info (0x13 bytes when the BIOS gives none).
void vesa_store_edid();

// CRTC access: the base port from the miscellaneous output register, and indexed reads
// and writes at an index/data port pair.
uint16_t crtc_base();
uint8_t in_idx(uint16_t port, uint8_t index);
void out_idx(uint8_t value, uint16_t port, uint8_t index);

// Sets BIOS mode m (INT 10h AH=0); 0 when the BIOS reports it as set.
int bios_set_mode(uint8_t m);

// Space for one more listed mode on the heap, or null when fewer than 8 bytes are free.
VideoMode *video_list_slot();

// The BIOS data area (segment 0).
inline constexpr uint16_t kBdaColumns = 0x44a, kBdaRowsMinus1 = 0x484, kBdaCharHeight = 0x485;

int vga_probe();
int vga_set_mode(const VideoMode *mode);
int vesa_probe();
int vesa_set_mode(const VideoMode *mode);
int bios_probe();
int bios_card_set_mode(const VideoMode *mode);

}  // namespace zorva::setup
