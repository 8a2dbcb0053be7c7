// Fuzzes what the 16-bit setup reads from outside: the command line (console, EDD and
// processor options) and every BIOS answer of its queries and video probes (E820 chains,
// E801, EDD records and MBRs, VBE controller and mode blocks with their mode lists, the
// menu's keys). The BIOS answers from the input; memory the setup may not touch is outside
// the buffers ASan watches.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kernel/include/image-layout.h"
#include "kernel/setup/bios-queries.h"
#include "kernel/setup/cpu-check.h"
#include "kernel/setup/setup-console.h"
#include "kernel/setup/setup-main.h"
#include "kernel/setup/setup-seam.h"
#include "kernel/setup/setup-state.h"
#include "kernel/setup/vbe.h"
#include "kernel/setup/video.h"

namespace zorva::setup {
namespace {

struct Stop {};

class FuzzPc : public SetupMachine {
 public:
  FuzzPc(const uint8_t *data, size_t size) : data_(data), size_(size), memory_(0x110000, 0) {}

  std::vector<uint8_t> &memory() { return memory_; }

  void bios(uint8_t int_no, const BiosRegs &in, BiosRegs *out) override {
    if (++calls_ > 20000) throw Stop{};  // a walk that does not end on its own
    BiosRegs r = in;
    if (!(int_no == 0x10 && in.ah == 0x0e)) {
      r.eax = word(in.eax);
      r.ebx = word(in.ebx);
      r.ecx = word(in.ecx);
      r.edx = word(in.edx);
      r.es = static_cast<uint16_t>(word(in.es));
      r.di = static_cast<uint16_t>(word(in.di));
      r.eflags = (in.eflags & ~0x41u) | (byte() & 0x41);
      // A buffer the call hands over at ES:DI (or DS:SI for INT 13h AH=48h, ES:BX for
      // the sector read) gets bytes from the input.
      if (int_no == 0x15 && in.ax == 0xe820) fill(in.es, in.di, 20);
      if (int_no == 0x13 && in.ah == 0x48) fill(in.ds, in.si, 74);
      if (int_no == 0x13 && in.ah == 0x02) fill(in.es, in.bx, 512);
      if (int_no == 0x10 && (in.ax == 0x4f00 || in.ax == 0x4f01)) fill(in.es, in.di, 256);
      if (int_no == 0x10 && in.ax == 0x4f15 && in.bl == 1) fill(in.es, in.di, 128);
      if (int_no == 0x1a) r.dh = static_cast<uint8_t>(++rtc_);
    }
    if (out) *out = r;
  }
  uint8_t in8(uint16_t) override { return byte(); }
  void out8(uint8_t, uint16_t) override {}
  void out16(uint16_t, uint16_t) override {}
  uint16_t data_segment() override { return 0x1000; }
  uint16_t stack_pointer() override { return 0xf000; }
  uint16_t ds_offset(const void *p) override {
    const auto *b = static_cast<const uint8_t *>(p);
    const uint8_t *seg = &memory_[0x10000];
    if (b >= seg && b < seg + 0x10000) return static_cast<uint16_t>(b - seg);
    for (size_t i = 0; i < windows_.size(); ++i)
      if (windows_[i] == b) return static_cast<uint16_t>(0x400 + 0x200 * i);
    windows_.push_back(b);
    return static_cast<uint16_t>(0x400 + 0x200 * (windows_.size() - 1));
  }
  void *ds_pointer(uint16_t offset) override {
    if (uint8_t *w = window(0x1000, offset)) return w;
    return &memory_[0x10000 + offset];
  }
  uint8_t *linear(uint16_t seg, uint16_t off, size_t) override {
    if (uint8_t *w = window(seg, off)) return w;
    return &memory_[(uint32_t{seg} << 4) + off];
  }
  CpuidResult cpuid(uint32_t, uint32_t) override { return {word(0), word(0), word(0), word(0)}; }
  uint64_t rdmsr(uint32_t) override { return word(0); }
  void wrmsr(uint32_t, uint64_t) override {}
  uint32_t read_cr0() override { return 0x10; }
  void write_cr0(uint32_t) override {}
  FpuWords fpu_probe() override { return {0, 0x037f}; }
  [[noreturn]] void halt() override { throw Stop{}; }
  void disable_interrupts() override {}
  void loader_hook(uint32_t) override {}
  void load_idt(uint16_t, uint32_t) override {}
  void load_gdt(uint16_t, uint32_t) override {}
  [[noreturn]] void jump32(uint32_t, uint32_t) override { throw Stop{}; }

 private:
  uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint32_t word(uint32_t keep) {
    // A flag byte says whether the register keeps its input value.
    if (!(byte() & 1)) return keep;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t{byte()} << (8 * i);
    return v;
  }
  void fill(uint16_t seg, uint16_t off, size_t n) {
    for (size_t i = 0; i < n; ++i) *linear(seg, static_cast<uint16_t>(off + i), 1) = byte();
  }
  uint8_t *window(uint16_t seg, uint16_t off) {
    if (seg != 0x1000 || off < 0x400) return nullptr;
    const size_t i = (off - 0x400) / 0x200;
    return i < windows_.size() ? const_cast<uint8_t *>(windows_[i]) + (off - 0x400) % 0x200 : nullptr;
  }

  const uint8_t *data_;
  size_t size_;
  size_t pos_ = 0;
  unsigned calls_ = 0;
  uint8_t rtc_ = 0;
  std::vector<uint8_t> memory_;
  std::vector<const uint8_t *> windows_;
};

}  // namespace
}  // namespace zorva::setup

using namespace zorva::setup;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The command line: the input up to its first NUL, at most 2047 bytes.
  size_t len = 0;
  while (len < size && len < 2047 && data[len]) ++len;
  const size_t rest = len < size ? len + 1 : len;
  if (rest + 2 > size) return 0;
  const uint16_t vid_mode = static_cast<uint16_t>(data[rest] | (data[rest + 1] << 8));

  FuzzPc pc(data + rest + 2, size - rest - 2);
  setup_machine = &pc;
  std::memset(&setup_boot_params, 0, sizeof(setup_boot_params));
  heap_ptr = heap_end = kSetupEnd;
  early_serial_base = 0;
  setup_cpu = {};
  video = {};
  for (auto &card : video_cards) card.nmodes = 0;
  std::memset(&vbe_info, 0, sizeof(vbe_info));

  zorva::setup_header hdr{};
  hdr.loadflags = zorva::CAN_USE_HEAP;
  hdr.heap_end_ptr = 0x9000 - 0x200;
  hdr.setup_move_size = 0x8000;
  hdr.vid_mode = vid_mode;
  hdr.cmd_line_ptr = 0x20000;
  std::memcpy(&pc.memory()[0x10000 + zorva::IMAGE_SETUP_HEADER_OFFSET], &hdr, sizeof(hdr));
  std::memcpy(&pc.memory()[0x20000], data, len);

  try {
    port_ops_install();
    copy_boot_params();
    setup_console_init();
    heap_init();
    cpu_validate();
    memory_detect();
    keyboard_init();
    edd_probe();
    video_mode_select();
  } catch (const Stop &) {
  }
  if (setup_boot_params.e820_entries > zorva::E820_MAX_ENTRIES_ZEROPAGE) __builtin_trap();
  if (setup_boot_params.eddbuf_entries > zorva::EDD_MAX_ENTRIES) __builtin_trap();
  if (setup_boot_params.edd_mbr_sig_buf_entries > zorva::EDD_MBR_SIG_MAX) __builtin_trap();
  if (heap_ptr > heap_end && heap_ptr != kSetupEnd) __builtin_trap();
  setup_machine = nullptr;
  return 0;
}
