// The #VC handlers against the scripted hypervisor: the instruction at the interrupted
// RIP is decoded and emulated through GHCB calls on the boot GHCB page.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

#include "kernel/boot/sev-vc.h"
#include "tests/unit/kernel/boot/sev-fixture.h"

namespace zorva::test {
namespace {

// The direction flag of RFLAGS; while it is set, string instructions step SI and DI downwards.
constexpr uint64_t kFlagsDf = 1u << 10;

class VcTest : public SevTest {
 protected:
  // Longer than the 15 bytes an x86 instruction can have, so a decoder that fetches the maximum
  // stays inside the array.
  uint8_t code[32];
  pt_regs regs{};

  // Starts where the guest start-up would have ended: SEV-ES active, protocol 2 agreed and the
  // GHCB page in use. The decoder's tables have to be built before the first handler call. No
  // CPUID table is loaded, so CPUID goes to the hypervisor unless a test fills one.
  void SetUp() override {
    SevTest::SetUp();
    insn_tables_init();
    sev_status = 0x3;
    sev_ghcb_protocol = 2;
    sev_ghcb = &sev_ghcb_page;
  }

  // Points RIP at these instruction bytes (the rest of the 15 are NOPs).
  void at(std::initializer_list<uint8_t> bytes) {
    // The fill comes first, so no bytes of an earlier instruction are left behind a shorter one.
    // The other registers and the flags keep their values across calls.
    std::memset(code, 0x90, sizeof code);
    std::copy(bytes.begin(), bytes.end(), code);
    regs.ip = host_phys(code);
  }

  // How far the handler moved RIP: the instruction's length once it is finished, 0 if it is to run
  // again.
  uint64_t ip_advance() const { return regs.ip - host_phys(code); }
};

TEST_F(VcTest, OutDxAlCarriesPortSizeAndAddressSize) {
  at({0xee});
  regs.dx = 0x3f8;
  regs.ax = 0xffffffffffff4141;
  // The first argument is the request as the guest sent it; a callback writes its answer to the
  // second.
  hv.expect_ghcb(0x7b, [](ghcb *g, ghcb *) {
    // The port is in the upper half (0x03f8), 0x200 stands for 64-bit addressing and 0x10 for a
    // one-byte operand. Bit 0 is clear because this is an OUT.
    EXPECT_EQ(ghcb_get(g, GHCB_SW_EXIT_INFO_1), 0x03f80210u);
    EXPECT_EQ(ghcb_get(g, GHCB_SW_EXIT_INFO_2), 0u);
    EXPECT_TRUE(ghcb_valid(g, GHCB_RAX));
    EXPECT_EQ(ghcb_get(g, GHCB_RAX), 0x41u) << "only AL goes out";
    uint16_t version;
    std::memcpy(&version, g->bytes + 0xffa, 2);
    EXPECT_EQ(version, 2);
  });
  vc_handle_exception(&regs, 0x7b);
  EXPECT_EQ(ip_advance(), 1u);
  hv.expect_script_done();
}

TEST_F(VcTest, InWidths) {
  struct Case {
    const char *what;
    std::initializer_list<uint8_t> bytes;
    uint64_t info, ax_after;
    unsigned length;
  };
  // The value and the reply have different digits in each part, so a merge at the wrong width
  // shows. The reply also sets the upper half of RAX, which must not reach the guest: IN AL gives
  // ...3344 to ...33ef, while IN EAX clears bits 32 to 63 as the processor does.
  const uint64_t before = 0x1111222233334444;
  const Case cases[] = {
      {"IN AL, 0x60 keeps the rest of RAX", {0xe4, 0x60}, 0x00600211, 0x11112222333344ef, 2},
      {"IN AX, DX keeps the rest of RAX", {0x66, 0xed}, 0x00710221, 0x111122223333cdef, 2},
      {"IN EAX, DX zero-extends", {0xed}, 0x00710241, 0x89abcdef, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    at(c.bytes);
    regs.dx = 0x71;
    regs.ax = before;
    hv.expect_ghcb(0x7b, [&](ghcb *g, ghcb *r) {
      EXPECT_EQ(ghcb_get(g, GHCB_SW_EXIT_INFO_1), c.info);
      EXPECT_EQ(ghcb_get(g, GHCB_RAX), 0u);
      ghcb_set(r, GHCB_RAX, 0xffffffff89abcdef);
    });
    vc_handle_exception(&regs, 0x7b);
    EXPECT_EQ(regs.ax, c.ax_after);
    EXPECT_EQ(ip_advance(), c.length);
  }
  hv.expect_script_done();
}

TEST_F(VcTest, InWithoutAValidRaxTerminates) {
  at({0xec});
  // The hypervisor answers without marking RAX valid, so there is no input value to give to the
  // guest.
  hv.expect_ghcb(0x7b, [](ghcb *, ghcb *) {});
  EXPECT_TERMINATES(vc_handle_exception(&regs, 0x7b), 0, 0);
}

// The shared buffer takes 2032 bytes, so 5000 bytes need 2032 + 2032 + 936. RIP stays on the
// instruction until the count is 0: the guest then faults again on the same REP OUTSB, with SI and
// CX already moved on, and the next chunk follows.
TEST_F(VcTest, RepOutsbMovesOneSharedBufferPerException) {
  std::vector<uint8_t> data(5000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
  at({0xf3, 0x6e});
  regs.dx = 0x3f8;
  regs.si = host_phys(data.data());
  regs.cx = 5000;
  std::vector<uint8_t> sent;
  for (uint64_t chunk : {2032u, 2032u, 936u})
    hv.expect_ghcb(0x7b, [&sent, chunk](ghcb *g, ghcb *r) {
      // Port 0x3f8, 64-bit addressing, byte operand, segment DS, REP and string; bit 0 stays clear
      // for output.
      EXPECT_EQ(ghcb_get(g, GHCB_SW_EXIT_INFO_1), 0x03f80000u | 0x200 | 0x10 | 0xc00 | 0x8 | 0x4);
      EXPECT_EQ(ghcb_get(g, GHCB_SW_EXIT_INFO_2), chunk);
      // The scratch field has to name the buffer inside the live GHCB page, which the hypervisor
      // shares.
      EXPECT_EQ(ghcb_get(g, GHCB_SW_SCRATCH), host_phys(ghcb_shared_buffer(r)));
      sent.insert(sent.end(), ghcb_shared_buffer(g), ghcb_shared_buffer(g) + chunk);
    });
  vc_handle_exception(&regs, 0x7b);
  EXPECT_EQ(regs.cx, 2968u);
  EXPECT_EQ(ip_advance(), 0u) << "the instruction runs again";
  vc_handle_exception(&regs, 0x7b);
  EXPECT_EQ(regs.cx, 936u);
  EXPECT_EQ(ip_advance(), 0u);
  vc_handle_exception(&regs, 0x7b);
  EXPECT_EQ(regs.cx, 0u);
  EXPECT_EQ(ip_advance(), 2u);
  EXPECT_EQ(regs.si, host_phys(data.data()) + 5000);
  EXPECT_EQ(sent, data);
  hv.expect_script_done();
}

TEST_F(VcTest, DirectionFlagWalksBackwards) {
  uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  at({0xf3, 0x6e});
  regs.flags = kFlagsDf;
  regs.si = host_phys(&data[7]);
  regs.cx = 3;
  hv.expect_ghcb(0x7b, [](ghcb *g, ghcb *) {
    const uint8_t *b = ghcb_shared_buffer(g);
    // The buffer holds the elements in transfer order, not in memory order: SI starts at data[7],
    // so 8 goes first. Three steps down leave SI at data[4].
    EXPECT_EQ((std::vector<uint8_t>(b, b + 3)), (std::vector<uint8_t>{8, 7, 6}));
  });
  vc_handle_exception(&regs, 0x7b);
  EXPECT_EQ(regs.si, host_phys(&data[4]));
  EXPECT_EQ(regs.cx, 0u);

  // REP INSW backwards: element i lands at DI - 2i.
  uint16_t words[4] = {};
  // The direction flag is still set from the first part. The element size is now 2, so two
  // elements move DI down by 4 bytes, from words[3] to words[1].
  at({0x66, 0xf3, 0x6d});
  regs.di = host_phys(&words[3]);
  regs.cx = 2;
  hv.expect_ghcb(0x7b, [](ghcb *g, ghcb *r) {
    EXPECT_EQ(ghcb_get(g, GHCB_SW_EXIT_INFO_1) & 0xffff, 0x200u | 0x20 | 0x8 | 0x4 | 0x1);
    const uint16_t in[2] = {0xaaaa, 0xbbbb};
    std::memcpy(ghcb_shared_buffer(r), in, sizeof in);
  });
  vc_handle_exception(&regs, 0x7b);
  EXPECT_EQ(words[3], 0xaaaa);
  EXPECT_EQ(words[2], 0xbbbb);
  EXPECT_EQ(regs.di, host_phys(&words[1]));
  EXPECT_EQ(ip_advance(), 3u);
  hv.expect_script_done();
}

TEST_F(VcTest, StringWithoutRepMovesOneElement) {
  uint16_t word = 0x1234;
  at({0x66, 0x6f});
  regs.si = host_phys(&word);
  // CX is a decoy: without REP it is not a count, so one element is sent and the 7 must survive.
  regs.cx = 7;
  hv.expect_ghcb(0x7b, [](ghcb *g, ghcb *) {
    EXPECT_EQ(ghcb_get(g, GHCB_SW_EXIT_INFO_2), 1u);
    EXPECT_EQ(ghcb_get(g, GHCB_SW_EXIT_INFO_1) & 0xfff, 0xc00u | 0x200 | 0x20 | 0x4);
  });
  vc_handle_exception(&regs, 0x7b);
  EXPECT_EQ(regs.cx, 7u);
  EXPECT_EQ(regs.si, host_phys(&word) + 2);
  EXPECT_EQ(ip_advance(), 2u);
}

TEST_F(VcTest, RepCountUsesTheAddressSizeOfRcx) {
  uint8_t data[4] = {9, 8, 7, 6};
  at({0x67, 0xf3, 0x6e});  // 32-bit addressing: ECX counts
  regs.si = host_phys(data);
  // The low half counts 3 and the upper half is there to catch a 64-bit read, which would ask for
  // far more than the four bytes of data.
  regs.cx = 0x100000003;
  hv.expect_ghcb(0x7b, [](ghcb *g, ghcb *) {
    EXPECT_EQ(ghcb_get(g, GHCB_SW_EXIT_INFO_2), 3u);
    EXPECT_EQ(ghcb_get(g, GHCB_SW_EXIT_INFO_1) & 0x380, 0x100u);
  });
  vc_handle_exception(&regs, 0x7b);
  EXPECT_EQ(regs.cx, 0x100000000u) << "only ECX counts down";
  EXPECT_EQ(ip_advance(), 3u);

  // A zero count completes at once, without asking the hypervisor.
  at({0xf3, 0x6e});
  regs.cx = 0;
  vc_handle_exception(&regs, 0x7b);
  EXPECT_EQ(ip_advance(), 2u);
  // The one exit is from the first part; the zero count added none.
  EXPECT_EQ(hv.exits, 1u);
}

TEST_F(VcTest, RdtscAndRdtscp) {
  // RDTSC needs RAX and RDX from the answer. Both go to the registers as they come, without being
  // cut to 32 bits.
  at({0x0f, 0x31});
  hv.expect_ghcb(0x6e, [](ghcb *, ghcb *r) {
    ghcb_set(r, GHCB_RAX, 0x1122334455667788);
    ghcb_set(r, GHCB_RDX, 0x99);
  });
  vc_handle_exception(&regs, 0x6e);
  EXPECT_EQ(regs.ax, 0x1122334455667788u);
  EXPECT_EQ(regs.dx, 0x99u);
  EXPECT_EQ(ip_advance(), 2u);

  at({0x0f, 0x01, 0xf9});
  hv.expect_ghcb(0x87, [](ghcb *, ghcb *r) {
    ghcb_set(r, GHCB_RAX, 1);
    ghcb_set(r, GHCB_RDX, 2);
  });
  EXPECT_TERMINATES(vc_handle_exception(&regs, 0x87), 0, 0);  // RDTSCP needs RCX too
  // The failed attempt left RIP on the RDTSCP, so the same instruction is tried again, now with
  // RCX in the answer.
  hv.expect_ghcb(0x87, [](ghcb *, ghcb *r) {
    ghcb_set(r, GHCB_RAX, 1);
    ghcb_set(r, GHCB_RDX, 2);
    ghcb_set(r, GHCB_RCX, 3);
  });
  vc_handle_exception(&regs, 0x87);
  EXPECT_EQ(regs.cx, 3u);
  EXPECT_EQ(ip_advance(), 3u);

  sev_status |= 0x800;  // Secure TSC: the hypervisor is not asked
  at({0x0f, 0x31});
  const unsigned exits = hv.exits;
  EXPECT_TERMINATES(vc_handle_exception(&regs, 0x6e), 0, 0);
  EXPECT_EQ(hv.exits, exits + 1) << "only the termination";
  hv.expect_script_done();
}

TEST_F(VcTest, CpuidWithoutATableAsksTheHypervisorInFull) {
  at({0x0f, 0xa2});
  regs.ax = 0xd;
  regs.cx = 1;
  // With CR4.OSXSAVE set, XCR0 can be read, and its value is sent along because the sizes in leaf
  // 0xD depend on it.
  hv.cr4 = 1u << 18;
  hv.xcr0 = 0x7;
  hv.expect_ghcb(0x72, [](ghcb *g, ghcb *r) {
    EXPECT_EQ(ghcb_get(g, GHCB_RAX), 0xdu);
    EXPECT_EQ(ghcb_get(g, GHCB_RCX), 1u);
    EXPECT_TRUE(ghcb_valid(g, GHCB_XCR0));
    EXPECT_EQ(ghcb_get(g, GHCB_XCR0), 0x7u);
    // A value wider than 32 bits, to show that the answer's RAX is stored whole.
    ghcb_set(r, GHCB_RAX, 0x100000001);
    ghcb_set(r, GHCB_RBX, 2);
    ghcb_set(r, GHCB_RCX, 3);
    ghcb_set(r, GHCB_RDX, 4);
  });
  vc_handle_exception(&regs, 0x72);
  EXPECT_EQ(regs.ax, 0x100000001u);
  EXPECT_EQ(regs.dx, 4u);
  EXPECT_EQ(ip_advance(), 2u);

  hv.expect_ghcb(0x72, [](ghcb *, ghcb *r) { ghcb_set(r, GHCB_RAX, 1); });  // RBX, RCX, RDX missing
  EXPECT_TERMINATES(vc_handle_exception(&regs, 0x72), 0, 0);
}

TEST_F(VcTest, CpuidFromTheTableAsksOnlyForFixUps) {
  // A nonzero count makes the handler answer from the table. The test fills the copy and the
  // highest leaf by hand, because the start-up code that normally derives them does not run here.
  snp_cpuid_copy.count = 2;
  snp_cpuid_copy.fn[0] = {0x0, 0, 0, 0, 0x10, 0x68747541, 0x444d4163, 0x69746e65, 0};
  snp_cpuid_copy.fn[1] = {0x1, 0, 0, 0, 0xa00f11, 0x800, 0, 0x200, 0};
  snp_cpuid_std_max = 0x10;
  at({0x0f, 0xa2});
  regs.ax = 0;
  vc_handle_exception(&regs, 0x72);
  EXPECT_EQ(regs.bx, 0x68747541u);
  EXPECT_EQ(hv.exits, 0u);

  at({0x0f, 0xa2});
  regs.ax = 1;
  hv.expect_ghcb(0x72, [](ghcb *g, ghcb *r) {
    EXPECT_EQ(ghcb_get(g, GHCB_RAX), 1u);
    ghcb_set(r, GHCB_RAX, 0);
    // Only the top byte of EBX is taken from this answer: 0x07000000 joins the table's 0x800 to
    // give 0x07000800.
    ghcb_set(r, GHCB_RBX, 0x07000000);
    ghcb_set(r, GHCB_RCX, 0);
    ghcb_set(r, GHCB_RDX, 0x200);
  });
  vc_handle_exception(&regs, 0x72);
  EXPECT_EQ(regs.bx, 0x07000800u) << "the APIC id from the hypervisor";
  hv.expect_ghcb(0x72, [](ghcb *, ghcb *r) { ghcb_set(r, GHCB_RAX, 0); });  // RBX, RCX, RDX missing
  at({0x0f, 0xa2});
  regs.ax = 1;
  EXPECT_TERMINATES(vc_handle_exception(&regs, 0x72), 1, 5);
  hv.expect_script_done();
}

TEST_F(VcTest, WhatIsNotEmulatedTerminates) {
  struct Case {
    const char *what;
    std::initializer_list<uint8_t> bytes;
    uint64_t exit_code;
  };
  // Nothing is queued for the GHCB, so the one exit counted per row is the termination. An exit
  // code alone is not enough: the decoded instruction has to match it, as the second and third
  // rows show.
  const Case cases[] = {
      {"exception intercept", {0x0f, 0xa2}, 0x41},
      {"CPUID exit, other instruction", {0x0f, 0x31}, 0x72},
      {"IOIO exit, no port instruction", {0x90}, 0x7b},
      {"exit code not handled", {0x0f, 0x09}, 0x7c},
      {"undecodable instruction", {0xc5}, 0x72},  // VEX cut off by the buffer's NOP
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    at(c.bytes);
    const unsigned exits = hv.exits;
    EXPECT_TERMINATES(vc_handle_exception(&regs, c.exit_code), 0, 0);
    EXPECT_EQ(hv.exits, exits + 1) << "no GHCB call before the termination";
  }
}

TEST_F(VcTest, AnInjectionRequestTerminates) {
  // The first three events are marked valid by bit 31 and the last is not. Even an event that
  // verify_exception_info() accepts, such as 0x80000b0d, ends the guest here instead of being
  // delivered.
  for (uint64_t event : {uint64_t{0x80000b0d}, uint64_t{0x8000030d}, uint64_t{0x80000306}, uint64_t{0x0000030d}}) {
    at({0xee});
    hv.expect_ghcb(0x7b, [event](ghcb *, ghcb *r) {
      ghcb_set(r, GHCB_SW_EXIT_INFO_1, 1);
      ghcb_set(r, GHCB_SW_EXIT_INFO_2, event);
    });
    EXPECT_TERMINATES(vc_handle_exception(&regs, 0x7b), 0, 0);
  }
}

TEST_F(VcTest, AnswerCheck) {
  struct Case {
    uint64_t info1, info2;
    es_result result;
    uint64_t vector, error_code;
  };
  // Traced for 0x80000b0d: bit 31 marks it valid, the type in bits 8 to 10 is 3 (exception), bit
  // 11 says that an error code follows in the upper half, and the low byte is vector 13. Without
  // bit 11, as in 0x80000306, the error code stays 0.
  const Case cases[] = {
      {0, 0, ES_OK, 0, 0},
      {0xffffffff00000000, 0, ES_OK, 0, 0},  // only the low half counts
      {1, 0x80000b0d | uint64_t{0x18} << 32, ES_EXCEPTION, 13, 0x18},
      {1, 0x80000306, ES_EXCEPTION, 6, 0},
      {1, 0x80000303, ES_VMM_ERROR, 0, 0},  // a breakpoint is not passed on
      {1, 0x8000020d, ES_VMM_ERROR, 0, 0},  // not an exception
      {1, 0x0000030d, ES_VMM_ERROR, 0, 0},  // not valid
      {2, 0, ES_VMM_ERROR, 0, 0},
  };
  for (const Case &c : cases) {
    // Fresh for each row, so a rejected answer has to leave the vector and the error code at 0.
    es_em_ctxt ctxt{};
    ghcb_word(&sev_ghcb_page, GHCB_SW_EXIT_INFO_1) = c.info1;
    ghcb_word(&sev_ghcb_page, GHCB_SW_EXIT_INFO_2) = c.info2;
    EXPECT_EQ(verify_exception_info(&sev_ghcb_page, &ctxt), c.result) << std::hex << c.info2;
    EXPECT_EQ(ctxt.fi.vector, c.vector);
    EXPECT_EQ(ctxt.fi.error_code, c.error_code);
  }
}

// Same setup for the handler that does without the GHCB page: it answers from the CPUID table or
// asks through the MSR protocol.
class VcStage1Test : public VcTest {};

TEST_F(VcStage1Test, CpuidThroughTheMsrProtocol) {
  at({0x0f, 0xa2});
  regs.ax = 0x8000001f;
  regs.cx = 5;  // not sent: leaf 0x8000001F is not indexed
  const uint32_t answers[4] = {0x1000f, 0x0000016f, 0x1fd, 0};
  // One request fetches one register: 0x004 is the request code, the register number goes to bit
  // 30 and the leaf to the upper half. The value returns in the upper half with code 0x005, so
  // four round trips make one CPUID.
  for (uint64_t reg = 0; reg < 4; ++reg)
    hv.expect_msr(0x004 | reg << 30 | uint64_t{0x8000001f} << 32, uint64_t{answers[reg]} << 32 | 0x005);
  vc_handle_cpuid_no_ghcb(&regs, 0x72);
  EXPECT_EQ(regs.ax, 0x1000fu);
  EXPECT_EQ(regs.bx, 0x16fu);
  EXPECT_EQ(regs.cx, 0x1fdu);
  EXPECT_EQ(regs.dx, 0u);
  EXPECT_EQ(ip_advance(), 2u);
  hv.expect_script_done();
}

TEST_F(VcStage1Test, Refusals) {
  struct Case {
    const char *what;
    std::initializer_list<uint8_t> bytes;
    uint64_t exit_code;
    uint32_t leaf, eax;
    bool asks;
  };
  // In the last two rows the hypervisor answers properly, but the values would hide SEV from a
  // guest that runs under it: a highest extended leaf of 0x8000001e cuts off 0x8000001F, and EAX
  // 0x1 lacks the SEV bit 0x2.
  const Case cases[] = {
      {"not CPUID", {0x0f, 0x31}, 0x72, 0, 0, false},
      {"not a CPUID exit", {0x0f, 0xa2}, 0x6e, 0, 0, false},
      {"the extended range loses the SEV leaf", {0x0f, 0xa2}, 0x72, 0x80000000, 0x8000001e, true},
      {"the SEV leaf loses SEV", {0x0f, 0xa2}, 0x72, 0x8000001f, 0x1, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Drops answers a refused row may have left unread, so they cannot serve the next row.
    hv.script.clear();
    at(c.bytes);
    regs.ax = c.leaf;
    if (c.asks)
      for (uint64_t reg = 0; reg < 4; ++reg)
        hv.expect_msr(0x004 | reg << 30 | uint64_t{c.leaf} << 32, uint64_t{reg == 0 ? c.eax : 0} << 32 | 0x005);
    EXPECT_TERMINATES(vc_handle_cpuid_no_ghcb(&regs, c.exit_code), 0, 0);
  }

  // An indexed leaf with a subleaf cannot be asked through the MSR protocol.
  at({0x0f, 0xa2});
  // The request has room for a leaf and a register number but not for a subleaf, so subleaf 1 of
  // leaf 7 is refused instead of being answered with the wrong data.
  regs.ax = 0x7;
  regs.cx = 1;
  EXPECT_TERMINATES(vc_handle_cpuid_no_ghcb(&regs, 0x72), 0, 0);
}

TEST_F(VcStage1Test, TheTableAnswersWithoutTheHypervisor) {
  snp_cpuid_copy.count = 1;
  snp_cpuid_copy.fn[0] = {0x80000000, 0, 0, 0, 0x80000021, 0, 0, 0, 0};
  // Set by hand for the same reason as the table: the start-up code that derives it from the base
  // entry is not run.
  snp_cpuid_ext_max = 0x80000021;
  at({0x0f, 0xa2});
  regs.ax = 0x80000000;
  vc_handle_cpuid_no_ghcb(&regs, 0x72);
  EXPECT_EQ(regs.ax, 0x80000021u);
  EXPECT_EQ(hv.exits, 0u);
}

}  // namespace
}  // namespace zorva::test
