// zorva's CPU seam fake: a small machine behind the boot path's instruction seam
// (kernel/boot/cpu-seam.h): 8250 UARTs with divisor latches, a VGA text buffer and CRTC,
// scripted CPUID leaves, and a catchable halt.
// FakeMachineTest installs it and resets the library's globals around each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kernel/boot/boot-params-ptr.h"
#include "kernel/boot/cpu-features.h"
#include "kernel/boot/cpu-seam.h"
#include "kernel/boot/early-console.h"
#include "kernel/boot/port-io.h"

namespace zorva::test {

struct FakeUart {
  uint8_t line_ctrl = 0;
  uint8_t int_enable = 0;
  uint8_t fifo_ctrl = 0xff;
  uint8_t modem_ctrl = 0;
  uint16_t divisor = 0;
  bool divisor_written = false;
  std::string sent;
};

// Thrown by the halt hook, so a test can watch boot_error_halt stop.
struct Halted {};

struct FakeMachine {
  std::map<uint16_t, FakeUart> uarts;  // by base port; only these answer
  std::vector<std::pair<uint16_t, uint8_t>> crtc;  // (port, value) writes to the CRTC
  std::vector<uint8_t> vram = std::vector<uint8_t>(0x8000, 0);
  uint64_t vram_phys = 0xb8000;
  std::map<uint32_t, CpuidRegs> cpuid;  // by leaf (subleaf 0)
  unsigned cpuid_calls = 0;
  unsigned halts = 0;
  bool line_status_ready = true;

  static FakeMachine *current;

  FakeUart *uart_of(uint16_t port, uint16_t *reg) {
    for (auto &[base, u] : uarts)
      if (port >= base && port < base + 8) {
        *reg = port - base;
        return &u;
      }
    return nullptr;
  }

  uint8_t in(uint16_t port) {
    uint16_t reg;
    FakeUart *u = uart_of(port, &reg);
    if (!u) return 0xff;
    bool dlab = u->line_ctrl & 0x80;
    switch (reg) {
      case 0: return dlab ? uint8_t(u->divisor & 0xff) : 0;
      case 1: return dlab ? uint8_t(u->divisor >> 8) : u->int_enable;
      case 3: return u->line_ctrl;
      case 4: return u->modem_ctrl;
      case 5: return line_status_ready ? 0x60 : 0x00;
      default: return 0;
    }
  }

  void out(uint8_t v, uint16_t port) {
    if (port == 0x3d4 || port == 0x3d5 || port == 0x3b4 || port == 0x3b5) {
      crtc.emplace_back(port, v);
      return;
    }
    uint16_t reg;
    FakeUart *u = uart_of(port, &reg);
    if (!u) return;
    bool dlab = u->line_ctrl & 0x80;
    switch (reg) {
      case 0:
        if (dlab) {
          u->divisor = uint16_t((u->divisor & 0xff00) | v);
          u->divisor_written = true;
        } else {
          u->sent.push_back(char(v));
        }
        break;
      case 1:
        if (dlab)
          u->divisor = uint16_t((u->divisor & 0x00ff) | (v << 8));
        else
          u->int_enable = v;
        break;
      case 2: u->fifo_ctrl = v; break;
      case 3: u->line_ctrl = v; break;
      case 4: u->modem_ctrl = v; break;
      default: break;
    }
  }

  // Cursor position last programmed into CRTC registers 14 and 15.
  int crtc_cursor() const {
    int hi = -1, lo = -1;
    for (size_t i = 0; i + 1 < crtc.size(); i += 2) {
      if (crtc[i].second == 14) hi = crtc[i + 1].second;
      if (crtc[i].second == 15) lo = crtc[i + 1].second;
    }
    return hi < 0 || lo < 0 ? -1 : (hi << 8) | lo;
  }

  void install() {
    current = this;
    cpu_hooks = {};
    cpu_hooks.inb = [](uint16_t p) { return current->in(p); };
    cpu_hooks.outb = [](uint8_t v, uint16_t p) { current->out(v, p); };
    cpu_hooks.outw = [](uint16_t v, uint16_t p) { current->out(uint8_t(v), p); };
    cpu_hooks.cpuid = [](uint32_t leaf, uint32_t) {
      ++current->cpuid_calls;
      auto it = current->cpuid.find(leaf);
      return it == current->cpuid.end() ? CpuidRegs{} : it->second;
    };
    cpu_hooks.halt = [] {
      ++current->halts;
      throw Halted{};
    };
    cpu_hooks.phys_to_ptr = [](uint64_t phys) -> volatile uint8_t * {
      return current->vram.data() + (phys - current->vram_phys);
    };
  }
};

inline FakeMachine *FakeMachine::current = nullptr;

// Resets every global of the boot library and installs a fresh fake machine with a
// zeroed boot_params page.
class FakeMachineTest : public ::testing::Test {
 protected:
  FakeMachine machine;
  alignas(4096) uint8_t page[4096] = {};  // the boot_params page
  boot_params &bp = *reinterpret_cast<boot_params *>(page);
  std::string cmdline_storage;

  void SetUp() override {
    machine = FakeMachine{};
    machine.install();
    std::memset(page, 0, sizeof page);
    port_io_ops = {};
    early_serial_base = 0;
    vga_text_base = 0;
    vga_crtc_port = 0;
    vga_lines = 0;
    vga_cols = 0;
    cpu_features = {};
    boot_params_ptr = reinterpret_cast<boot_params *>(page);
  }

  void TearDown() override {
    cpu_hooks = {};
    port_io_ops = {};
    early_serial_base = 0;
    vga_lines = vga_cols = 0;
    boot_params_ptr = nullptr;
    FakeMachine::current = nullptr;
  }

  // Points cmd_line_ptr/ext_cmd_line_ptr of the boot_params page at a copy of text.
  void set_cmdline(const std::string &text) {
    cmdline_storage = text;
    uint64_t addr = reinterpret_cast<uintptr_t>(cmdline_storage.c_str());
    bp.hdr.cmd_line_ptr = uint32_t(addr);
    bp.ext_cmd_line_ptr = uint32_t(addr >> 32);
  }

  void set_cursor(uint8_t x, uint8_t y) {
    bp.screen_info.orig_x = x;
    bp.screen_info.orig_y = y;
  }

  void use_vga(uint32_t cols, uint32_t lines) {
    vga_text_base = machine.vram_phys;
    vga_crtc_port = 0x3d4;
    vga_cols = cols;
    vga_lines = lines;
  }

  char vga_char(uint32_t x, uint32_t y) const { return char(machine.vram[(y * vga_cols + x) * 2]); }
};

}  // namespace zorva::test
