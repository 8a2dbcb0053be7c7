// A PC for the setup's video, keyboard and full-run tests, scripted on a FakeBios: a VGA
// with VBE 3.0 (a list of modes, a linear frame buffer and EDID), the video BIOS's mode
// and font calls keeping the BIOS data area up to date, a keyboard queue and an RTC whose
// seconds advance on every read.
#pragma once

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "kernel/setup/vbe.h"
#include "kernel/setup/video.h"
#include "tests/fakes/zorva/fake-bios.h"

namespace zorva::setup::test {

struct VbeMode {
  uint16_t number;
  uint16_t attributes;
  uint16_t width, height;
  uint8_t bpp, memory_model, planes;
};

struct ScriptedPc {
  FakeBios &bios;
  uint8_t mode = 3;
  uint8_t cursor_x = 5, cursor_y = 7;
  bool vga = true;
  bool vbe = true;
  uint16_t vbe_version = 0x0300;
  std::vector<VbeMode> vbe_modes;
  std::vector<VbeMode> unlisted_modes;  // modes the BIOS knows but leaves out of its list
  uint16_t mode_list_seg = 0xc000, mode_list_off = 0x0100;
  bool mode_list_ended = true;
  std::vector<uint16_t> vbe_set;  // BX of every mode set
  std::deque<uint8_t> keys;
  std::deque<uint8_t> typed;  // keys typed once the wait for one has begun (the first RTC read)
  uint8_t rtc = 0;
  int rtc_step = 1;  // seconds per read (0: the clock stands)
  std::vector<uint8_t> set_modes;  // AL of every INT 10h AH=0

  static constexpr uint32_t kLfb = 0xfd000000;

  explicit ScriptedPc(FakeBios &b) : bios(b) {
    vbe_modes = {
        {0x101, 0x9b, 640, 480, 8, 4, 1},     // 8-bit packed pixels
        {0x112, 0x9b, 640, 480, 32, 6, 1},    // direct colour
        {0x118, 0x9b, 1024, 768, 32, 6, 1},
        {0x10d, 0x1b, 320, 200, 16, 6, 1},    // no linear frame buffer: not listed
        {0x108, 0x0f, 80, 60, 0, 0, 1},       // a text mode
        {0x200, 0x9b, 800, 600, 32, 6, 1},    // above 0x1ff: skipped
    };
    bios.set_bda_video(80, 25, 16);
    script();
  }

  void set_bios_mode(uint8_t m) {
    set_modes.push_back(m);
    mode = m;
    bios.set_bda_video(80, 25, 16);
    std::memset(&bios.memory[0xb8000], 0, 0x8000);  // a mode set clears the screen
  }

  void write_mode_list() {
    uint32_t at = (uint32_t{mode_list_seg} << 4) + mode_list_off;
    for (const auto &m : vbe_modes) {
      bios.put(at, &m.number, 2);
      at += 2;
    }
    if (mode_list_ended) {
      uint16_t end = 0xffff;
      bios.put(at, &end, 2);
    }
  }

  void script() {
    auto &b = bios;
    b.on(0x10, ah_is(0x03), [this](const BiosRegs &, BiosRegs &out) {
      out.dl = cursor_x;
      out.dh = cursor_y;
      out.cx = 0x0607;
    });
    b.on(0x10, ah_is(0x02), [this](const BiosRegs &in, BiosRegs &) {
      cursor_x = in.dl;
      cursor_y = in.dh;
    });
    b.on(0x10, ah_is(0x0f), [this](const BiosRegs &, BiosRegs &out) {
      out.al = mode;
      out.ah = 80;
      out.bh = 0;
    });
    b.on(0x10, ah_is(0x00), [this](const BiosRegs &in, BiosRegs &) {
      // The BIOS here knows the text modes 0-7 and VGA mode 0x13 only.
      if (in.al <= 7 || in.al == 0x13) set_bios_mode(in.al);
    });
    b.on(0x10, ax_is(0x1200), [](const BiosRegs &in, BiosRegs &out) {
      if (in.bl == 0x10) {
        out.bh = 0;
        out.bl = 3;  // colour, 256 KiB
      }
    });
    b.on(0x10, ax_is(0x1a00), [this](const BiosRegs &, BiosRegs &out) {
      if (vga) {
        out.al = 0x1a;
        out.bl = 0x08;
      }
    });
    b.on(0x10, ax_is(0x1112), [this](const BiosRegs &, BiosRegs &) { bios.set_bda_video(80, 50, 8); });
    b.on(0x10, ax_is(0x1111), [this](const BiosRegs &, BiosRegs &) { bios.set_bda_video(80, 28, 14); });
    b.on(0x10, ax_is(0x1201), [](const BiosRegs &, BiosRegs &out) { out.al = 0x12; });
    b.on(0x10, ax_is(0x0100), [](const BiosRegs &, BiosRegs &) {});
    b.on(0x10, ax_is(0x4f00), [this](const BiosRegs &in, BiosRegs &out) {
      if (!vbe) return;
      auto *info = static_cast<VbeControllerInfo *>(ds_pointer(in.di));
      std::memcpy(&info->signature, "VESA", 4);
      info->version = vbe_version;
      info->capabilities = 1;
      info->mode_list_off = mode_list_off;
      info->mode_list_seg = mode_list_seg;
      info->total_memory = 256;  // 16 MiB
      write_mode_list();
      out.ax = 0x004f;
    });
    b.on(0x10, ax_is(0x4f01), [this](const BiosRegs &in, BiosRegs &out) {
      std::vector<VbeMode> known = vbe_modes;
      known.insert(known.end(), unlisted_modes.begin(), unlisted_modes.end());
      for (const auto &m : known) {
        if (m.number != (in.cx & 0x1ff)) continue;
        auto *info = static_cast<VbeModeInfo *>(ds_pointer(in.di));
        info->attributes = m.attributes;
        info->width = m.width;
        info->height = m.height;
        info->bpp = m.bpp;
        info->memory_model = m.memory_model;
        info->planes = m.planes;
        info->bytes_per_line = static_cast<uint16_t>(m.width * (m.bpp / 8));
        info->image_pages = 3;
        const uint8_t masks[8] = {8, 16, 8, 8, 8, 0, 8, 24};
        std::memcpy(info->masks, masks, 8);
        info->lfb_ptr = kLfb;
        out.ax = 0x004f;
        return;
      }
      out.ax = 0x014f;
    });
    b.on(0x10, ax_is(0x4f02), [this](const BiosRegs &in, BiosRegs &out) {
      vbe_set.push_back(in.bx);
      out.ax = 0x004f;
    });
    b.on(0x10, ax_is(0x4f08), [](const BiosRegs &in, BiosRegs &out) {
      out.ax = 0x004f;
      out.bh = in.bh;
    });
    b.on(0x10, ax_is(0x4f0a), [](const BiosRegs &, BiosRegs &out) {
      out.ax = 0x004f;
      out.es = 0xc000;
      out.di = 0x4321;
    });
    b.on(0x10, ax_is(0x4f15), [](const BiosRegs &in, BiosRegs &out) {
      out.ax = 0x004f;
      if (in.bl == 1) {
        uint8_t *edid = static_cast<uint8_t *>(ds_pointer(in.di));
        for (int i = 0; i < 128; ++i) edid[i] = static_cast<uint8_t>(i);
      }
    });
    b.on(0x16, ah_is(0x01), [this](const BiosRegs &, BiosRegs &out) {
      if (keys.empty()) out.eflags |= kFlagZero;
      else out.eflags &= ~kFlagZero;
    });
    b.on(0x16, ah_is(0x00), [this](const BiosRegs &, BiosRegs &out) {
      EXPECT_FALSE(keys.empty()) << "a key read with none typed";
      if (keys.empty()) throw Halted{};
      out.al = keys.front();
      keys.pop_front();
    });
    b.on(0x1a, ah_is(0x02), [this](const BiosRegs &, BiosRegs &out) {
      keys.insert(keys.end(), typed.begin(), typed.end());
      typed.clear();
      out.dh = rtc;
      rtc = static_cast<uint8_t>((rtc + rtc_step) % 60);
      clear_carry(out);
    });
  }

  // Keys the user types at the prompt: the menu's flush does not see them.
  void type(const std::string &text) {
    for (char c : text) typed.push_back(static_cast<uint8_t>(c));
  }

  // Text cells on the screen, filled with a recognisable pattern.
  void fill_screen(uint16_t cols, uint16_t rows) {
    for (uint32_t i = 0; i < uint32_t{cols} * rows; ++i) {
      uint16_t cell = static_cast<uint16_t>(0x1f00 | ('A' + i % 26));
      bios.put(0xb8000 + 2 * i, &cell, 2);
    }
  }
  uint16_t cell(uint16_t col, uint16_t row, uint16_t cols) const {
    uint16_t v;
    std::memcpy(&v, &bios.memory[0xb8000 + 2 * (uint32_t{row} * cols + col)], 2);
    return v;
  }
};

}  // namespace zorva::setup::test
