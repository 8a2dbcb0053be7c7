// TDX guest support against the fake TDX module: the register contracts of the TDCALL
// wrappers, port I/O through TDVMCALL and its detection, and page acceptance.
#include <gtest/gtest.h>

#include <vector>

#include "kernel/boot/early-console.h"
#include "kernel/boot/port-io.h"
#include "kernel/boot/tdx.h"
#include "tdx-fixture.h"

namespace zorva::test {
namespace {

// Runs the TDX guest code with TDCALL replaced by a fake module that records the registers of each
// call. The tests climb from the bare wrappers through the hypercall and port operations to
// detection, the console and page acceptance, and compare the record with what the module or the
// VMM must be asked. Loops clear the record for each case, because the number of calls is part of
// the result. The port operations are global, so tests of detection restore the defaults first.
constexpr uint64_t K4 = 4096, M2 = uint64_t{1} << 21, G1 = uint64_t{1} << 30;

// Distinct values in every register of the record.
tdx_module_args numbered_args() {
  tdx_module_args a;
  // Walks the record as 13 consecutive 64-bit words, which relies on rcx being its first field and
  // on there being no padding.
  uint64_t *w = &a.rcx;
  for (int i = 0; i < 13; ++i) w[i] = 0x1000 + uint64_t(i);
  return a;
}

// A module that answers with RAX 0x77 and rewrites RCX, RDX and R8-R11, the registers a
// leaf of __tdcall and __tdcall_ret may change, or every register when scribble_all is set
// (a TDVMCALL, where the VMM sets what it likes).
bool scribble_all;
void scribbling_module(TdcallRegs *r) {
  // Recorded before anything is changed, so the test sees the registers as the wrapper loaded
  // them.
  FakeTdxModule::current->calls.push_back(*r);
  uint64_t *w = &r->rax;
  // In the module's order, indexes 1 and 2 are RCX and RDX, and 6 to 9 are R8 to R11.
  for (int i = 1; i < 14; ++i)
    if (scribble_all || i <= 2 || (i >= 6 && i <= 9)) w[i] = 0x2000 + uint64_t(i);
  r->rax = 0x77;
}

TEST_F(TdxTest, WrappersCarryTheirRegistersInAndOut) {
  cpu_hooks.tdcall = scribbling_module;
  const tdx_module_args given = numbered_args();

  // What the module got and what came back, per register of the record.
  struct Case {
    const char *what;
    uint64_t (*wrapper)(uint64_t, tdx_module_args *);
    bool all_in;  // R12-R15, RBX, RDI, RSI loaded too
    int out;      // 0 nothing stored back, 6 RCX-R11, 13 every register
  } cases[] = {
      {"__tdcall", __tdcall, false, 0},
      {"__tdcall_ret", __tdcall_ret, false, 6},
      {"__tdcall_saved_ret", __tdcall_saved_ret, true, 13},
  };
  for (const Case &c : cases) {
    module.calls.clear();
    scribble_all = c.all_in;
    // A fresh copy for each wrapper, since two of them write results back into it.
    tdx_module_args args = given;
    EXPECT_EQ(c.wrapper(9, &args), 0x77u) << c.what;
    ASSERT_EQ(module.calls.size(), 1u) << c.what;
    const TdcallRegs &seen = module.calls[0];
    EXPECT_EQ(seen.rax, 9u) << c.what;
    const uint64_t seen_in[13] = {seen.rcx, seen.rdx, seen.r8,  seen.r9,  seen.r10, seen.r11, seen.r12,
                                  seen.r13, seen.r14, seen.r15, seen.rbx, seen.rdi, seen.rsi};
    // The record order is rcx rdx r8-r15 rbx rdi rsi; the module's is rax rcx rdx rbx rsi rdi r8-r15.
    const int module_index[13] = {1, 2, 6, 7, 8, 9, 10, 11, 12, 13, 3, 5, 4};
    const uint64_t *given_w = &given.rcx;
    const uint64_t *back = &args.rcx;
    for (int i = 0; i < 13; ++i) {
      if (i < 6 || c.all_in) EXPECT_EQ(seen_in[i], given_w[i]) << c.what << " loads register " << i;
      // For R8, i is 2 and the module index 6: a wrapper that stores results returns 0x2006, while
      // __tdcall leaves the given 0x1002.
      const uint64_t want = i < c.out ? 0x2000 + uint64_t(module_index[i]) : given_w[i];
      EXPECT_EQ(back[i], want) << c.what << " stores register " << i;
    }
  }
}

TEST_F(TdxTest, HypercallExposesTheVmmRegistersAndReturnsItsStatus) {
  tdx_module_args args{};
  args.r11 = 30;
  args.r12 = 1;
  args.r13 = 0;
  args.r14 = 0x3f8 + 5;
  module.vmm_status = 3;
  EXPECT_EQ(__tdx_hypercall(&args), 3u);
  ASSERT_EQ(module.calls.size(), 1u);
  EXPECT_EQ(module.calls[0].rax, TDG_VP_VMCALL);
  // The mask names the registers the VMM may see, one bit per register number: bits 2, 3 and 6 to
  // 15 are RDX, RBX, RSI, RDI and R8 to R15. RAX, RCX, RSP and RBP stay out of it.
  EXPECT_EQ(module.calls[0].rcx, 0xffccu);
  EXPECT_EQ(module.calls[0].r14, 0x3fdu);

  // Unlike a VMM status, which is returned to the caller, a refusal by the module halts the guest,
  // seen here as an exception.
  module.vmcall_rax = FakeTdxModule::kOperandInvalid;
  EXPECT_THROW(__tdx_hypercall(&args), Halted) << "a refusal of the module itself";
  EXPECT_NE(console().find("TDVMCALL failed. TDX module bug?\r\n\r\n -- System halted"), std::string::npos)
      << console();
}

TEST_F(TdxTest, PortOperations) {
  // The line control register sits at offset 3, so reading port 0x2fb must give this value; a VMM
  // error gives 0xff instead.
  machine.uarts[0x2f8].line_ctrl = 0x5a;
  struct Case {
    const char *what;
    void (*op)();
    uint64_t vmm_status;
    uint64_t size, direction, port, value;  // what the VMM is asked
  } cases[] = {
      {"in8", [] { EXPECT_EQ(tdx_port_in8(0x2fb), 0x5a); }, 0, 1, 0, 0x2fb, 0},
      {"in8, VMM error", [] { EXPECT_EQ(tdx_port_in8(0x2fb), 0xff); }, 5, 1, 0, 0x2fb, 0},
      {"out8", [] { tdx_port_out8(0xa5, 0x80); }, 0, 1, 1, 0x80, 0xa5},
      {"out8, VMM error ignored", [] { tdx_port_out8(0xa5, 0x80); }, 5, 1, 1, 0x80, 0xa5},
      {"out16", [] { tdx_port_out16(0xbeef, 0x3d4); }, 0, 2, 1, 0x3d4, 0xbeef},
  };
  for (const Case &c : cases) {
    module.calls.clear();
    module.vmm_status = c.vmm_status;
    c.op();
    ASSERT_EQ(module.calls.size(), 1u) << c.what;
    const TdcallRegs &r = module.calls[0];
    EXPECT_EQ(r.rcx, 0xffccu) << c.what;
    EXPECT_EQ(r.r10, 0u) << c.what;
    EXPECT_EQ(r.r11, 30u) << c.what;
    EXPECT_EQ(r.r12, c.size) << c.what;
    EXPECT_EQ(r.r13, c.direction) << c.what;
    EXPECT_EQ(r.r14, c.port) << c.what;
    EXPECT_EQ(r.r15, c.value) << c.what;
    // These registers are in the mask and thus visible to the VMM, so they must carry zeros rather
    // than leftovers of the guest.
    EXPECT_EQ(r.rbx | r.rdx | r.rsi | r.rdi | r.r8 | r.r9, 0u) << c.what << ": zeroed arguments";
  }
}

TEST_F(TdxTest, DetectionNeedsTheWholeSignature) {
  struct Case {
    const char *text;
    bool tdx;
  } cases[] = {
      {"IntelTDX    ", true},
      {"IntelTDXx   ", false},
      {"IntelTDX   x", false},
      {"intelTDX    ", false},
  };
  for (const Case &c : cases) {
    char text[13] = {};
    std::memcpy(text, c.text, 12);
    announce(text);
    // Without this, operations installed by the first case would still be in place and the
    // signatures that don't match would seem to be detected.
    port_io_use_defaults();
    tdx_detect_port_ops();
    EXPECT_EQ(port_io_ops.inb == tdx_port_in8, c.tdx) << c.text;
    EXPECT_EQ(port_io_ops.outb == tdx_port_out8, c.tdx) << c.text;
    EXPECT_EQ(port_io_ops.outw == tdx_port_out16, c.tdx) << c.text;
    EXPECT_EQ(tdx_cpuid_signature(), c.tdx) << c.text;
  }
  machine.cpuid.erase(0x21);
  port_io_use_defaults();
  tdx_detect_port_ops();
  EXPECT_EQ(port_io_ops.inb, port_inb) << "no leaf 0x21";
}

TEST_F(TdxTest, TheEarlyConsoleTalksThroughTheModule) {
  announce();
  port_io_use_defaults();
  tdx_detect_port_ops();
  // The fixture preset the port, so it is cleared to make the set-up find it from the command
  // line.
  early_serial_base = 0;
  machine.uarts.clear();
  machine.uarts[0x3f8];
  set_cmdline("earlyprintk=serial");
  serial_console_setup();
  console_put_string("td");
  EXPECT_EQ(machine.uarts[0x3f8].sent, "td");
  // Two characters account for two writes at least; more calls show that the set-up, too, went
  // through the module.
  EXPECT_GT(module.calls.size(), 2u);
  for (const TdcallRegs &r : module.calls) EXPECT_EQ(r.rax, TDG_VP_VMCALL);
}

TEST_F(TdxTest, AcceptanceUsesTheLargestPagesAndFallsBack) {
  struct Run {
    uint64_t first, size, count;  // count pages of size bytes from first
  };
  // Each step takes the largest page that is aligned and fits, then smaller ones if refused, and
  // calls counts refusals too. The second case starts at 4 MiB, unaligned for 1 GiB, so 512 pages
  // of 2 MiB and one of 4 KiB make 513 calls. With 1 GiB refused, one failed call and 512 smaller
  // ones also make 513. A short tail fails only after the whole page before it was accepted, so
  // false does not mean that nothing changed.
  struct Case {
    const char *what;
    uint64_t start, end;
    std::set<uint64_t> refused_levels;
    bool ok;
    std::vector<Run> pages;
    size_t calls;
  } cases[] = {
      {"one 1 GiB page", G1, 2 * G1, {}, true, {{G1, G1, 1}}, 1},
      {"2 MiB pages up to 1 GiB + 2 MiB, then 4 KiB", 2 * M2, G1 + 2 * M2 + K4, {}, true,
       {{2 * M2, M2, 512}, {G1 + 2 * M2, K4, 1}}, 513},
      {"1 GiB refused: 2 MiB pages at the same address", G1, 2 * G1, {2}, true, {{G1, M2, 512}}, 513},
      {"2 MiB refused: 4 KiB pages", 0, M2, {1}, true, {{0, K4, 512}}, 513},
      {"an unaligned head is never accepted", 100, 3 * K4, {}, false, {}, 0},
      {"a tail shorter than a page", 0, K4 + 100, {}, false, {{0, K4, 1}}, 1},
      {"refused at every size", 0, G1, {0, 1, 2}, false, {}, 3},
      {"empty", 5 * K4, 5 * K4, {}, true, {}, 0},
  };
  for (const Case &c : cases) {
    module.calls.clear();
    module.accepted.clear();
    module.refused_levels = c.refused_levels;
    EXPECT_EQ(tdx_accept_memory(c.start, c.end), c.ok) << c.what;
    // Runs are expanded into single pages, so the comparison covers address, size and order of
    // acceptance.
    std::vector<std::pair<uint64_t, uint64_t>> want;
    for (const Run &r : c.pages)
      for (uint64_t i = 0; i < r.count; ++i) want.emplace_back(r.first + i * r.size, r.size);
    EXPECT_EQ(module.accepted, want) << c.what;
    EXPECT_EQ(module.calls.size(), c.calls) << c.what;
    for (const TdcallRegs &r : module.calls) EXPECT_EQ(r.rax, TDG_MEM_PAGE_ACCEPT) << c.what;
  }
}

}  // namespace
}  // namespace zorva::test
