#include "kernel/setup/setup-console.h"
#include "kernel/setup/setup-printf.h"
#include "kernel/setup/setup-seam.h"
#include "kernel/setup/setup-state.h"
#include "kernel/setup/video.h"

namespace zorva::setup {

namespace {

constexpr int kTimeoutTicks = 30;
constexpr int kEntryMax = 4;

bool key_pending() {
  BiosRegs in, out;
  bios_regs_init(in);
  in.ah = 0x01;
  bios_call(0x16, &in, &out);
  return !(out.eflags & kFlagZero);
}

uint8_t key_read() {
  BiosRegs in, out;
  bios_regs_init(in);
  in.ah = 0x00;
  bios_call(0x16, &in, &out);
  return out.al;
}

void key_flush() {
  while (key_pending()) key_read();
}

uint8_t rtc_seconds() {
  BiosRegs in, out;
  bios_regs_init(in);
  in.ah = 0x02;
  bios_call(0x1a, &in, &out);
  return out.dh;
}

bool is_entry_char(uint8_t c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

void display_menu() {
  int total = 0;
  for (const VideoCard &card : video_cards) total += card.nmodes;
  const int per_line = total > 19 ? 3 : 1;
  for (int i = 0; i < per_line; ++i) setup_puts("Mode: Resolution:  Type: ");
  setup_putchar('\n');

  int column = 0;
  char key = '0';
  for (const VideoCard &card : video_cards) {
    for (int i = 0; i < card.nmodes; ++i) {
      const VideoMode &m = card.modes[i];
      if (!m.x || !m.y) continue;
      char resolution[16];
      if (m.depth) setup_sprintf(resolution, sizeof(resolution), "%dx%d", m.y, m.depth);
      else setup_sprintf(resolution, sizeof(resolution), "%d", m.y);
      setup_printf("%c %03X %4dx%-7s %-6s", key, m.mode ? m.mode : (m.y << 8) + m.x, m.x, resolution,
                   card.card_name);
      if (++column == per_line) {
        setup_putchar('\n');
        column = 0;
      }
      key = key == '9' ? 'a' : (key == 'z' || key == ' ') ? ' ' : static_cast<char>(key + 1);
    }
  }
  if (column) setup_putchar('\n');
}

// Up to four digits and letters; letters read as base-16 digits beyond f too.
uint32_t read_entry() {
  char entry[kEntryMax];
  int len = 0;
  for (;;) {
    const uint8_t key = key_read();
    if (key == '\b') {
      if (len > 0) {
        setup_puts("\b \b");
        --len;
      }
    } else if (is_entry_char(key)) {
      if (len < kEntryMax) {
        entry[len++] = static_cast<char>(key);
        setup_putchar(static_cast<char>(key));
      }
    } else if (key == '\r') {
      break;
    }
  }
  setup_putchar('\n');
  if (!len) return kVideoCurrentMode;
  uint32_t v = 0;
  for (int i = 0; i < len; ++i) {
    const uint8_t c = entry[i] | 0x20;
    v = (v << 4) + (c <= '9' ? c - '0' : c - 'a' + 10);
  }
  return v;
}

}  // namespace

// Thirty changes of the RTC's seconds; any change counts, the wrap from 59 to 0 too.
uint8_t key_wait_timeout() {
  int ticks = kTimeoutTicks;
  uint8_t last = rtc_seconds();
  while (ticks) {
    if (key_pending()) return key_read();
    const uint8_t now = rtc_seconds();
    if (now != last) {
      --ticks;
      last = now;
    }
  }
  return 0;
}

uint32_t video_mode_menu() {
  setup_puts("Press <ENTER> to see video modes available, <SPACE> to continue, or wait 30 sec\n");
  key_flush();
  for (;;) {
    const uint8_t key = key_wait_timeout();
    if (key == ' ' || key == 0) return kVideoCurrentMode;
    if (key == '\r') break;
    setup_putchar('\a');
  }
  for (;;) {
    display_menu();
    setup_puts("Enter a video mode or \"scan\" to scan for additional modes: ");
    const uint32_t selected = read_entry();
    if (selected != kVideoScanEntry) return selected;
    video_probe_cards(true);
  }
}

}  // namespace zorva::setup
