/*
 * Plays the PC that the 16-bit setup runs on, with plain containers in place of hardware.
 * Interrupts go through a list of rules, port accesses through a switch over the modelled devices,
 * and memory accesses through one byte array plus windows that map offsets in the setup segment to
 * host objects. The A20 flag ties these together: a BIOS call or a port write can set it, and
 * address translation reads it. The fixture connects a machine to the setup's globals, which are
 * put back to a saved state before and after each test.
 */
#include "tests/fakes/zorva/fake-bios.h"

#include <cstring>

#include "kernel/include/image-layout.h"
#include "kernel/include/setup-header.h"
#include "kernel/setup/cpu-check.h"
#include "kernel/setup/protected-mode.h"
#include "kernel/setup/setup-console.h"
#include "kernel/setup/setup-state.h"
#include "kernel/setup/vbe.h"
#include "kernel/setup/video.h"

namespace zorva::setup::test {

namespace {

// The highest address seg:off can form is 0xffff0 + 0xffff = 0x10ffef, just below this size. The
// constructor adds 16 bytes, so a short access starting at the top still fits.
constexpr uint32_t kMemorySize = 0x110000;
// Host objects handed to the BIOS get windows of the setup segment where nothing of the
// fake's memory is used: above the header, below the heap.
constexpr uint16_t kWindowFirst = 0x0400, kWindowSize = 0x200, kWindowEnd = 0x4600;

}  // namespace

std::function<bool(const BiosRegs &)> ah_is(uint8_t ah) {
  return [ah](const BiosRegs &r) { return r.ah == ah; };
}

std::function<bool(const BiosRegs &)> ax_is(uint16_t ax) {
  return [ax](const BiosRegs &r) { return r.ax == ax; };
}

void clear_carry(BiosRegs &out) { out.eflags &= ~kFlagCarry; }

FakeBios::FakeBios() : memory(kMemorySize + 16, 0) {}

// Rules are tried in the order they were added, so an earlier broad rule hides a later narrow one.
void FakeBios::on(uint8_t int_no, std::function<bool(const BiosRegs &)> match,
                  std::function<void(const BiosRegs &, BiosRegs &)> answer) {
  rules.push_back({int_no, std::move(match), std::move(answer)});
}

std::vector<BiosRegs> FakeBios::calls_of(uint8_t int_no, uint8_t ah) const {
  std::vector<BiosRegs> r;
  for (const auto &c : calls)
    if (c.int_no == int_no && c.in.ah == ah) r.push_back(c.in);
  return r;
}

// A failed ASSERT_LE returns from here, so nothing is copied when the data would not fit.
void FakeBios::put(uint32_t linear_address, const void *data, size_t n) {
  ASSERT_LE(linear_address + n, memory.size());
  std::memcpy(&memory[linear_address], data, n);
}

// The vendor needs at least 12 characters. CPUID spreads them over EBX, EDX, ECX in that order:
// "GenuineIntel" becomes "Genu", "ineI", "ntel". Leaves 0 and 0x80000000 report 1 and 0x80000001
// as the highest leaves, matching what is filled in here.
void FakeBios::set_cpu(const char *vendor, uint32_t leaf1_eax, uint32_t edx, uint32_t ecx, uint32_t ext_edx,
                       uint32_t ext_ecx) {
  CpuidResult l0{1, 0, 0, 0};
  std::memcpy(&l0.ebx, vendor, 4);
  std::memcpy(&l0.edx, vendor + 4, 4);
  std::memcpy(&l0.ecx, vendor + 8, 4);
  cpuid_leaves[0] = l0;
  cpuid_leaves[1] = {leaf1_eax, 0, ecx, edx};
  cpuid_leaves[0x80000000] = {0x80000001, 0, 0, 0};
  cpuid_leaves[0x80000001] = {0, 0, ext_ecx, ext_edx};
}

void FakeBios::set_bda_video(uint16_t cols, uint8_t rows, uint16_t char_height) {
  put(kBdaColumns, &cols, 2);
  // The BIOS data area holds the last row's number, so 25 rows are stored as 24.
  uint8_t rows_minus_1 = static_cast<uint8_t>(rows - 1);
  put(kBdaRowsMinus1, &rows_minus_1, 1);
  put(kBdaCharHeight, &char_height, 2);
}

void FakeBios::bios(uint8_t int_no, const BiosRegs &in, BiosRegs *out) {
  // Registers an answer does not touch keep their input values.
  BiosRegs result = in;
  if (int_no == 0x10 && in.ah == 0x0e) {
    screen += static_cast<char>(in.al);
    if (out) *out = result;
    return;
  }
  calls.push_back({int_no, in});
  // This only opens the gate. The call still needs a rule for its reply, or it fails the test as
  // unscripted.
  if (int_no == 0x15 && in.ax == 0x2401 && a20_method == A20Method::bios) a20 = true;
  bool answered = false;
  for (const auto &rule : rules) {
    if (rule.int_no == int_no && rule.match(in)) {
      rule.answer(in, result);
      answered = true;
      break;
    }
  }
  if (!answered)
    ADD_FAILURE() << "unscripted BIOS call INT 0x" << std::hex << int(int_no) << " EAX=0x" << in.eax << " EBX=0x"
                  << in.ebx << " ECX=0x" << in.ecx << " EDX=0x" << in.edx;
  if (out) *out = result;
}

// The gate opens in two steps: command 0xd1 on port 0x64, then a data byte with bit 1 set on port
// 0x60, such as 0xdf. Another command in between cancels the sequence, and the data byte ends it
// whatever its value.
void FakeBios::a20_check_kbc(uint8_t value, uint16_t port) {
  if (!kbc_present) return;
  if (port == 0x64) {
    kbc_state = value == 0xd1 ? 1 : 0;
  } else if (port == 0x60 && kbc_state == 1) {
    if (a20_method == A20Method::kbc && (value & 0x02)) a20 = true;
    kbc_state = 0;
  }
}

uint8_t FakeBios::in8(uint16_t port) {
  for (auto &[base, u] : uarts) {
    if (port < base || port >= base + 8) continue;
    switch (port - base) {
      // Bit 7 of the line control register switches offsets 0 and 1 to the low and high byte of
      // the divisor. With the bit clear, offset 0 reads as 0, since no input is modelled.
      case 0: return (u.line_ctrl & 0x80) ? static_cast<uint8_t>(u.divisor) : 0;
      case 1: return (u.line_ctrl & 0x80) ? static_cast<uint8_t>(u.divisor >> 8) : u.int_enable;
      case 3: return u.line_ctrl;
      case 4: return u.modem_ctrl;
      case 5: return 0x60;  // transmitter empty
      default: return 0;
    }
  }
  switch (port) {
    case 0x64: return kbc_present ? 0x00 : 0xff;
    case 0x92: return port92;
    case 0x3cc: return misc_output;
    case 0x3b5:
    case 0x3d5: return crtc[crtc_index];
    case 0x3cf: return gc[gc_index];
    case 0x3c1: return atc[atc_index];
    default: break;
  }
  // Consulted last, so an entry here has no effect for a port handled above.
  auto it = port_values.find(port);
  return it == port_values.end() ? 0xff : it->second;
}

void FakeBios::out8(uint8_t value, uint16_t port) {
  if (port == 0x80) {
    ++delays;
    return;
  }
  port_writes.push_back({port, value});
  // UARTs are matched before the fixed ports, and a write in their eight-port range ends here.
  for (auto &[base, u] : uarts) {
    if (port < base || port >= base + 8) continue;
    const bool dlab = u.line_ctrl & 0x80;
    switch (port - base) {
      case 0:
        if (dlab) u.divisor = (u.divisor & 0xff00) | value;
        else u.sent += static_cast<char>(value);
        break;
      case 1:
        if (dlab) u.divisor = static_cast<uint16_t>((u.divisor & 0x00ff) | (value << 8));
        else u.int_enable = value;
        break;
      case 2: u.fifo_ctrl = value; break;
      case 3: u.line_ctrl = value; break;
      case 4: u.modem_ctrl = value; break;
      default: break;
    }
    return;
  }
  switch (port) {
    case 0x60:
    case 0x64: a20_check_kbc(value, port); break;
    case 0x92:
      port92 = value;
      if (a20_method == A20Method::fast && (value & 0x02)) a20 = true;
      break;
    case 0x3b4:
    case 0x3d4: crtc_index = value; break;
    case 0x3b5:
    case 0x3d5: crtc[crtc_index] = value; break;
    case 0x3ce: gc_index = value; break;
    case 0x3c0: atc_index = value; break;
    case 0x3c2: misc_output = value; break;
    default: break;
  }
}

// Acts as two byte writes, low byte first, which is how an index and its data are sent together:
// 0x0c11 to port 0x3d4 selects CRTC register 0x11 and then stores 0x0c in it. The byte entries
// out8 logs are popped, leaving the single 16-bit entry.
void FakeBios::out16(uint16_t value, uint16_t port) {
  port_writes.push_back({port, value});
  out8(static_cast<uint8_t>(value), port);
  port_writes.pop_back();
  out8(static_cast<uint8_t>(value >> 8), port + 1);
  port_writes.pop_back();
}

uint8_t *FakeBios::window_of(uint16_t seg, uint16_t off) {
  if (seg != ds || off < kWindowFirst || off >= kWindowEnd) return nullptr;
  for (const auto &w : windows_)
    if (off >= w.offset && off < w.offset + kWindowSize) return const_cast<uint8_t *>(w.host) + (off - w.offset);
  return nullptr;
}

// Gives a host pointer an offset the setup can pass in a 16-bit register. Pointers into the fake's
// own segment convert directly; others get a window, and the same pointer gets the same window
// again. Windows are not released, and (0x4600 - 0x400) / 0x200 allows 33 of them per machine.
uint16_t FakeBios::ds_offset(const void *p) {
  const auto *b = static_cast<const uint8_t *>(p);
  const uint8_t *seg = &memory[uint32_t{ds} << 4];
  if (b >= seg && b < seg + 0x10000) return static_cast<uint16_t>(b - seg);
  for (const auto &w : windows_)
    if (w.host == b) return w.offset;
  const uint16_t offset = static_cast<uint16_t>(kWindowFirst + windows_.size() * kWindowSize);
  if (offset >= kWindowEnd) {
    ADD_FAILURE() << "too many host objects handed to the fake BIOS";
    return 0;
  }
  windows_.push_back({b, offset});
  return offset;
}

// The inverse of ds_offset: an offset inside a window leads back to the host object, so writes
// through it change that object.
void *FakeBios::ds_pointer(uint16_t offset) {
  if (uint8_t *w = window_of(ds, offset)) return w;
  return &memory[(uint32_t{ds} << 4) + offset];
}

uint8_t *FakeBios::linear(uint16_t seg, uint16_t off, size_t n) {
  if (uint8_t *w = window_of(seg, off)) return w;
  uint32_t address = (uint32_t{seg} << 4) + off;
  // With A20 off, bit 20 is dropped: 0xffff:0x0510 is 0x100500 and wraps to 0x500.
  if (!a20) address &= 0xfffff;
  if (address + n > memory.size()) {
    ADD_FAILURE() << "access beyond the fake's memory at 0x" << std::hex << address;
    // A valid pointer lets the caller carry on after the failure is recorded.
    return &memory[0];
  }
  return &memory[address];
}

CpuidResult FakeBios::cpuid(uint32_t leaf, uint32_t) {
  auto it = cpuid_leaves.find(leaf);
  return it == cpuid_leaves.end() ? CpuidResult{} : it->second;
}

namespace {

// The setup's globals as they are before any test runs.
struct Pristine {
  VideoCard cards[kVideoCards];
  A20Rounds rounds;
};

const Pristine &pristine() {
  // The copy is taken once, on the first call, so that call must come before a test changes these
  // globals. The fixture's constructor sees to that.
  static const Pristine p = [] {
    Pristine s{};
    std::memcpy(s.cards, video_cards, sizeof(video_cards));
    s.rounds = a20_rounds;
    return s;
  }();
  return p;
}

void reset_globals() {
  const Pristine &p = pristine();
  std::memset(&setup_boot_params, 0, sizeof(setup_boot_params));
  // Equal pointers leave the heap empty until the setup code sizes it.
  heap_ptr = heap_end = kSetupEnd;
  early_serial_base = 0;
  setup_cpu = {};
  video = {};
  std::memcpy(video_cards, p.cards, sizeof(video_cards));
  std::memset(&vbe_info, 0, sizeof(vbe_info));
  std::memset(&vbe_mode, 0, sizeof(vbe_mode));
  a20_rounds = p.rounds;
  boot_gdt_ptr = {};
}

}  // namespace

FakeBiosTest::FakeBiosTest() {
  pristine();
  reset_globals();
  setup_machine = &bios;
  port_ops_install();
}

FakeBiosTest::~FakeBiosTest() {
  // The member bios is destroyed after this body, so the global pointer to it is cleared first.
  setup_machine = nullptr;
  reset_globals();
}

// Writes the whole header, with fields not set here as 0. Call it before set_cmdline, as it would
// clear the cmd_line_ptr stored there.
void FakeBiosTest::load_header(uint16_t heap_end_ptr) {
  setup_header hdr{};
  hdr.setup_sects = IMAGE_SETUP_SECTS;
  hdr.vid_mode = 0xffff;
  hdr.boot_flag = BOOT_FLAG_MAGIC;
  hdr.header = SETUP_HEADER_MAGIC;
  hdr.version = BOOT_PROTOCOL_VERSION;
  hdr.loadflags = LOADED_HIGH | CAN_USE_HEAP;
  hdr.setup_move_size = 0x8000;
  hdr.code32_start = 0x100000;
  hdr.heap_end_ptr = heap_end_ptr;
  hdr.cmdline_size = 0x7ff;
  bios.put((uint32_t{bios.ds} << 4) + IMAGE_SETUP_HEADER_OFFSET, &hdr, sizeof(hdr));
}

void FakeBiosTest::set_cmdline(const std::string &text, uint32_t at) {
  bios.put(at, text.c_str(), text.size() + 1);
  auto *hdr = reinterpret_cast<setup_header *>(bios.at(bios.ds, IMAGE_SETUP_HEADER_OFFSET));
  // The pointer goes into both the loaded header and setup_boot_params, so code reading either one
  // finds the command line.
  hdr->cmd_line_ptr = at;
  setup_boot_params.hdr.cmd_line_ptr = at;
}

}  // namespace zorva::setup::test
