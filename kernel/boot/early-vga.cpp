// The VGA text screen of the early console: character cells of two bytes (character,
// attribute); only character bytes are written.
#include "kernel/boot/boot-params-ptr.h"
#include "kernel/boot/cpu-seam.h"
#include "kernel/boot/early-console.h"
#include "kernel/boot/port-io.h"

namespace zorva {

uint64_t vga_text_base;
uint16_t vga_crtc_port;
uint32_t vga_lines;
uint32_t vga_cols;

namespace {

constexpr uint8_t kCrtcCursorHigh = 14;
constexpr uint8_t kCrtcCursorLow = 15;

void vga_move_cursor(uint32_t cell) {
  io_outb(kCrtcCursorHigh, vga_crtc_port);
  io_outb(static_cast<uint8_t>(cell >> 8), vga_crtc_port + 1);
  io_outb(kCrtcCursorLow, vga_crtc_port);
  io_outb(static_cast<uint8_t>(cell & 0xff), vga_crtc_port + 1);
}

}  // namespace

void vga_scroll_up() {
  volatile uint8_t *vram = phys_to_ptr(vga_text_base);
  const uint64_t moved = uint64_t(vga_lines - 1) * vga_cols * 2;
  const uint64_t line = uint64_t(vga_cols) * 2;
  for (uint64_t i = 0; i < moved; ++i) vram[i] = vram[i + line];
  for (uint64_t i = 0; i < line; i += 2) vram[moved + i] = ' ';
}

// Prints text at the cursor of screen_info, wrapping at the right edge and scrolling at
// the bottom, then writes the cursor back and moves the hardware cursor there.
void vga_put_string(const char *text) {
  screen_info &screen = boot_params_ptr->screen_info;
  // A cursor left outside the screen by an earlier stage is clamped onto it.
  uint32_t x = screen.orig_x < vga_cols ? screen.orig_x : vga_cols - 1;
  uint32_t y = screen.orig_y < vga_lines ? screen.orig_y : vga_lines - 1;
  volatile uint8_t *vram = phys_to_ptr(vga_text_base);

  for (; *text; ++text) {
    bool next_line = *text == '\n';
    if (!next_line) {
      vram[(uint64_t(y) * vga_cols + x) * 2] = static_cast<uint8_t>(*text);
      next_line = ++x >= vga_cols;
    }
    if (next_line) {
      x = 0;
      if (++y >= vga_lines) {
        vga_scroll_up();
        y = vga_lines - 1;
      }
    }
  }

  screen.orig_x = static_cast<uint8_t>(x);
  screen.orig_y = static_cast<uint8_t>(y);
  vga_move_cursor(y * vga_cols + x);
}

}  // namespace zorva
