#include "kernel/setup/protected-mode.h"
#include "kernel/setup/setup-seam.h"
#include "kernel/setup/setup-state.h"

namespace zorva::setup {

namespace {

constexpr uint16_t kKbcStatus = 0x64, kKbcData = 0x60, kFastA20 = 0x92;
constexpr uint8_t kOutputFull = 0x01, kInputFull = 0x02;
constexpr int kShortProbe = 32;

void a20_bios() {
  BiosRegs in;
  bios_regs_init(in);
  in.ax = 0x2401;
  bios_call(0x15, &in, nullptr);
}

void a20_kbc() {
  kbc_drain();
  outb(0xd1, kKbcStatus);  // write the output port
  kbc_drain();
  outb(0xdf, kKbcData);    // A20 on
  kbc_drain();
  outb(0xff, kKbcStatus);  // a null command: some USB legacy emulations need it
  kbc_drain();
}

void a20_fast() {
  uint8_t v = inb(kFastA20);
  v = (v & ~0x01) | 0x02;  // never the reset bit
  outb(v, kFastA20);
}

}  // namespace

// The word at 0:0x200 and its alias 1 MiB higher at 0xffff:0x210: with A20 off a write to
// one shows at the other.
int a20_probe(int loops) {
  const uint16_t saved = far_read16(0, 0x200);
  uint16_t value = saved;
  int on = 0;
  while (loops--) {
    far_write16(0, 0x200, ++value);
    port_delay();
    if (far_read16(0xffff, 0x210) != value) {
      on = 1;
      break;
    }
  }
  far_write16(0, 0x200, saved);
  return on;
}

int kbc_drain() {
  int ff_budget = 32;
  for (int pass = 0; pass < 100000; ++pass) {
    port_delay();
    uint8_t status = inb(kKbcStatus);
    if (status == 0xff && !--ff_budget) return -1;
    if (status & kOutputFull) {
      port_delay();
      (void)inb(kKbcData);
    } else if (!(status & kInputFull)) {
      return 0;
    }
  }
  return -1;
}

A20Rounds a20_rounds = {255, 0x200000};

int a20_enable() {
  const int kLongProbe = a20_rounds.long_probe;
  for (int attempt = 0; attempt < a20_rounds.attempts; ++attempt) {
    if (a20_probe(kShortProbe)) return 0;
    a20_bios();
    if (a20_probe(kShortProbe)) return 0;
    const int kbc = kbc_drain();
    if (a20_probe(kShortProbe)) return 0;  // a slow BIOS got there
    if (kbc == 0) {
      a20_kbc();
      if (a20_probe(kLongProbe)) return 0;
    }
    a20_fast();
    if (a20_probe(kLongProbe)) return 0;
  }
  return -1;
}

}  // namespace zorva::setup
