// The 16-bit setup's machine for host tests (behind kernel/setup/setup-seam.h): a PC with
// 1 MiB of conventional memory (and the 64 KiB above it, aliased while A20 is off), a
// scripted BIOS, an 8042 and fast-A20 port, 8250 UARTs, the VGA's indexed registers, and
// scripted CPUID and MSRs.
//
// BIOS calls are answered from a script: each rule names an interrupt and a test of the
// input registers; the first rule that matches answers. A call no rule matches fails the
// test. Teletype output (INT 10h AH=0x0E) is always scripted and collected in `screen`.
// FakeBiosTest installs a machine and resets the setup's globals around each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kernel/setup/setup-seam.h"

namespace zorva::setup::test {

// Thrown where the setup halts or jumps into the 32-bit start.
struct Halted {};
struct Jumped {
  uint32_t entry;
  uint32_t boot_params;
};

struct BiosRule {
  uint8_t int_no;
  std::function<bool(const BiosRegs &)> match;
  std::function<void(const BiosRegs &in, BiosRegs &out)> answer;
};

struct BiosCall {
  uint8_t int_no;
  BiosRegs in;
};

// Matchers for rules.
std::function<bool(const BiosRegs &)> ah_is(uint8_t ah);
std::function<bool(const BiosRegs &)> ax_is(uint16_t ax);
// Answers: carry clear (and more).
void clear_carry(BiosRegs &out);

struct FakeUart {
  uint8_t line_ctrl = 0, int_enable = 0xff, fifo_ctrl = 0xff, modem_ctrl = 0;
  uint16_t divisor = 0;
  std::string sent;
};

enum class A20Method { none, bios, kbc, fast };

class FakeBios : public SetupMachine {
 public:
  FakeBios();

  std::vector<uint8_t> memory;  // linear 0 to 0x10ffef
  uint16_t ds = 0x1000;
  uint16_t sp = 0xf000;
  std::string screen;  // what INT 10h AH=0x0E printed
  std::vector<BiosCall> calls;  // every BIOS call but teletype output
  std::vector<BiosRule> rules;

  // A20: off at first; the one method that opens it (none: nothing does).
  bool a20 = false;
  A20Method a20_method = A20Method::none;
  bool kbc_present = true;
  uint8_t port92 = 0;
  int kbc_state = 0;  // 1 after the write-output-port command

  std::map<uint16_t, FakeUart> uarts;        // by base port
  std::map<uint16_t, uint8_t> port_values;   // what other ports read (0xff otherwise)
  std::vector<std::pair<uint16_t, uint16_t>> port_writes;  // (port, value), no 0x80
  unsigned delays = 0;                       // writes to port 0x80
  uint8_t misc_output = 0x67;                // read at 0x3cc: colour, CRTC at 0x3d4
  uint8_t crtc_index = 0, gc_index = 0, atc_index = 0;
  std::map<uint8_t, uint8_t> crtc, gc, atc;  // indexed VGA registers

  std::map<uint32_t, CpuidResult> cpuid_leaves;
  std::map<uint32_t, uint64_t> msrs;
  std::vector<std::pair<uint32_t, uint64_t>> msr_writes;
  std::function<void(uint32_t msr, uint64_t value)> on_wrmsr;  // e.g. a feature switched on
  uint32_t cr0 = 0x10;
  FpuWords fpu = {0, 0x037f};

  bool interrupts_off = false;
  std::vector<uint32_t> hooks_called;
  std::pair<uint16_t, uint32_t> idt = {0xffff, 0xffffffff}, gdt = {0, 0};

  // A rule for int_no that matches, answered by answer (which starts from out = in).
  void on(uint8_t int_no, std::function<bool(const BiosRegs &)> match,
          std::function<void(const BiosRegs &in, BiosRegs &out)> answer);
  // The BIOS calls of one interrupt and AH.
  std::vector<BiosRegs> calls_of(uint8_t int_no, uint8_t ah) const;

  // Bytes at seg:off.
  uint8_t *at(uint16_t seg, uint16_t off) { return linear(seg, off, 1); }
  void put(uint32_t linear_address, const void *data, size_t n);
  // A processor from CPUID leaves 0, 1 and 0x80000000/1: vendor, family/model/stepping
  // word and the feature words.
  void set_cpu(const char *vendor, uint32_t leaf1_eax, uint32_t edx, uint32_t ecx, uint32_t ext_edx,
               uint32_t ext_ecx = 0);
  // The BIOS data area's video values.
  void set_bda_video(uint16_t cols, uint8_t rows, uint16_t char_height);

  // SetupMachine
  void bios(uint8_t int_no, const BiosRegs &in, BiosRegs *out) override;
  uint8_t in8(uint16_t port) override;
  void out8(uint8_t value, uint16_t port) override;
  void out16(uint16_t value, uint16_t port) override;
  uint16_t data_segment() override { return ds; }
  uint16_t stack_pointer() override { return sp; }
  uint16_t ds_offset(const void *p) override;
  void *ds_pointer(uint16_t offset) override;
  uint8_t *linear(uint16_t seg, uint16_t off, size_t n) override;
  CpuidResult cpuid(uint32_t leaf, uint32_t subleaf) override;
  uint64_t rdmsr(uint32_t msr) override { return msrs[msr]; }
  void wrmsr(uint32_t msr, uint64_t value) override {
    msrs[msr] = value;
    msr_writes.push_back({msr, value});
    if (on_wrmsr) on_wrmsr(msr, value);
  }
  uint32_t read_cr0() override { return cr0; }
  void write_cr0(uint32_t value) override { cr0 = value; }
  FpuWords fpu_probe() override { return fpu; }
  [[noreturn]] void halt() override { throw Halted{}; }
  void disable_interrupts() override { interrupts_off = true; }
  void loader_hook(uint32_t far_address) override { hooks_called.push_back(far_address); }
  void load_idt(uint16_t limit, uint32_t base) override { idt = {limit, base}; }
  void load_gdt(uint16_t limit, uint32_t base) override { gdt = {limit, base}; }
  [[noreturn]] void jump32(uint32_t entry, uint32_t boot_params) override { throw Jumped{entry, boot_params}; }

 private:
  struct Window {
    const uint8_t *host;
    uint16_t offset;
  };
  std::vector<Window> windows_;  // host objects given to the BIOS by their offset
  uint8_t *window_of(uint16_t seg, uint16_t off);
  void a20_check_kbc(uint8_t value, uint16_t port);
};

// Installs a FakeBios as the setup's machine and resets the setup's globals.
class FakeBiosTest : public ::testing::Test {
 protected:
  FakeBiosTest();
  ~FakeBiosTest() override;
  FakeBios bios;

  // The image's setup_header placed at ds:0x1f1 (what a loader loaded), with heap_end_ptr
  // and CAN_USE_HEAP as a loader sets them.
  void load_header(uint16_t heap_end_ptr = 0x9000 - 0x200);
  // A command line at linear address 0x20000, and cmd_line_ptr pointing at it in the
  // loaded header.
  void set_cmdline(const std::string &text, uint32_t at = 0x20000);
};

}  // namespace zorva::setup::test
