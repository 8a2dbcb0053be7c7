// The A20 gate and the switch into the 32-bit start.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "kernel/setup/protected-mode.h"
#include "kernel/setup/setup-state.h"
#include "tests/fakes/zorva/fake-bios.h"

namespace zorva::setup::test {
namespace {

// These tests drive a20_enable and protected_mode_enter against FakeBios, which records BIOS calls
// and port writes and models the gate as bios.a20, opened by the method a test selects.
// ProtectedModeTest builds on the A20 fixture because entering protected mode needs the gate
// first. The final jump and a halt arrive as the exceptions Jumped and Halted, so a test can
// inspect the machine's state after either.
class A20Test : public FakeBiosTest {
 protected:
  // The call reports success whether or not the gate opens, so a20_enable has to probe memory
  // rather than believe the carry flag.
  A20Test() {
    bios.on(0x15, ax_is(0x2401), [](const BiosRegs &, BiosRegs &out) { clear_carry(out); });
  }
  bool wrote(uint16_t port) const {
    return std::any_of(bios.port_writes.begin(), bios.port_writes.end(),
                       [port](const auto &w) { return w.first == port; });
  }
};

TEST_F(A20Test, AlreadyOnTouchesNothing) {
  bios.a20 = true;
  EXPECT_EQ(a20_enable(), 0);
  EXPECT_TRUE(bios.calls.empty());
  EXPECT_TRUE(bios.port_writes.empty());
}

// The methods escalate from BIOS to 8042 to port 0x92. A row names the one that works, so those
// before it must have been tried and those after it left alone, within a single round (one BIOS
// call).
TEST_F(A20Test, EachMethodInTurn) {
  struct Case {
    const char *name;
    A20Method method;
    bool kbc_present;
    bool bios_called, kbc_written, fast_written;
  } cases[] = {
      {"the BIOS opens it", A20Method::bios, true, true, false, false},
      {"the 8042 opens it", A20Method::kbc, true, true, true, false},
      {"fast A20 with an 8042", A20Method::fast, true, true, true, true},
      // No 8042: its status reads 0xff; fast A20 is tried in the same attempt.
      {"fast A20 without an 8042", A20Method::fast, false, true, false, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    bios.a20 = false;
    bios.a20_method = c.method;
    bios.kbc_present = c.kbc_present;
    bios.calls.clear();
    bios.port_writes.clear();
    EXPECT_EQ(a20_enable(), 0);
    EXPECT_TRUE(bios.a20);
    EXPECT_EQ(bios.calls.size(), c.bios_called ? 1u : 0u);
    EXPECT_EQ(wrote(0x64), c.kbc_written);
    EXPECT_EQ(wrote(0x92), c.fast_written);
    if (c.kbc_written) {
      std::vector<std::pair<uint16_t, uint16_t>> kbc;
      for (const auto &w : bios.port_writes)
        if (w.first == 0x60 || w.first == 0x64) kbc.push_back(w);
      // 0xd1 announces a write to the 8042's output port. 0xdf sets A20 (bit 1) and keeps bit 0
      // high, since a low bit 0 would reset the processor. 0xff is a null command that pulses no
      // line.
      const std::vector<std::pair<uint16_t, uint16_t>> want = {{0x64, 0xd1}, {0x60, 0xdf}, {0x64, 0xff}};
      EXPECT_EQ(kbc, want);
    }
    if (c.fast_written) {
      EXPECT_EQ(bios.port92 & 0x03, 0x02);  // A20 on, never the reset bit
    }
  }
}

TEST_F(A20Test, NeverOn) {
  a20_rounds = {3, 64};
  bios.kbc_present = false;
  EXPECT_EQ(a20_enable(), -1);
  // One BIOS call per round, so three calls show that the first number in a20_rounds limits the
  // attempts.
  EXPECT_EQ(bios.calls.size(), 3u);
  // The probe leaves the word it tested as it found it.
  bios.memory[0x200] = 0x5a;
  a20_probe(8);
  EXPECT_EQ(bios.memory[0x200], 0x5a);
}

// With the gate off, addresses from 1 MiB wrap to low memory, so the probe sees the same word at
// both places and returns 0.
TEST_F(A20Test, ProbeSeesTheWrap) {
  bios.a20 = false;
  EXPECT_EQ(a20_probe(32), 0);
  bios.a20 = true;
  EXPECT_NE(a20_probe(32), 0);
}

class ProtectedModeTest : public A20Test {
 protected:
  // Stands in for the header copy that setup_main would have made. code32_start is set after the
  // memcpy, which would otherwise overwrite it.
  ProtectedModeTest() {
    load_header();
    std::memcpy(&setup_boot_params.hdr, bios.at(bios.ds, 0x1f1), sizeof(setup_header));
    setup_boot_params.hdr.code32_start = 0x100000;
    bios.a20_method = A20Method::fast;
  }
  // Turns the jump into a return value; coming back without one fails the test. Halted is not
  // caught here and passes through to the caller.
  Jumped enter() {
    try {
      protected_mode_enter();
    } catch (const Jumped &j) {
      return j;
    }
    ADD_FAILURE() << "no jump";
    return {};
  }
};

TEST_F(ProtectedModeTest, QuietsTheMachineAndJumps) {
  const Jumped j = enter();
  EXPECT_EQ(j.entry, 0x100000u);
  EXPECT_EQ(j.boot_params, (uint32_t{bios.ds} << 4) + ds_offset(&setup_boot_params));
  EXPECT_TRUE(bios.interrupts_off);
  EXPECT_TRUE(bios.hooks_called.empty());
  std::vector<std::pair<uint16_t, uint16_t>> quiet;
  for (const auto &w : bios.port_writes)
    if (w.first == 0x70 || w.first == 0xf0 || w.first == 0xf1 || w.first == 0x21 || w.first == 0xa1)
      quiet.push_back(w);
  // The order is part of the check: NMI masked through 0x70, the coprocessor reset, then both
  // interrupt controllers masked. 0xfb leaves bit 2 clear, the cascade line to the second
  // controller.
  const std::vector<std::pair<uint16_t, uint16_t>> want = {
      {0x70, 0x80}, {0xf0, 0}, {0xf1, 0}, {0xa1, 0xff}, {0x21, 0xfb}};
  EXPECT_EQ(quiet, want);
  EXPECT_EQ(bios.idt, (std::pair<uint16_t, uint32_t>{0, 0}));
  // The limit is the size less one: five 8-byte descriptors give 39.
  EXPECT_EQ(bios.gdt.first, 39);
  EXPECT_EQ(bios.gdt.second, (uint32_t{bios.ds} << 4) + ds_offset(boot_gdt));
  EXPECT_EQ(boot_gdt[0], 0u);
  // Flat code and data segments: base 0, limit 0xfffff in 4 KiB units, 4 GiB in all. Entry 4 is a
  // TSS with base 0x1000 and limit 0x67, or 104 bytes.
  EXPECT_EQ(boot_gdt[2], 0x00cf9b000000ffffull);
  EXPECT_EQ(boot_gdt[3], 0x00cf93000000ffffull);
  EXPECT_EQ(boot_gdt[4], 0x0000890010000067ull);
}

TEST_F(ProtectedModeTest, TheLoadersHookRunsInsteadOfCli) {
  setup_boot_params.hdr.realmode_swtch = 0x9000'0123;
  enter();
  EXPECT_EQ(bios.hooks_called, std::vector<uint32_t>{0x9000'0123});
  EXPECT_FALSE(bios.interrupts_off);
  // Masking NMI through port 0x70 is also left to the hook, along with cli.
  for (const auto &w : bios.port_writes) EXPECT_NE(w.first, 0x70);
}

TEST_F(ProtectedModeTest, A20NeverOnHalts) {
  a20_rounds = {2, 16};
  bios.a20_method = A20Method::none;
  EXPECT_THROW(protected_mode_enter(), Halted);
  EXPECT_EQ(bios.screen, "A20 gate not responding, unable to boot...\r\n");
}

}  // namespace
}  // namespace zorva::setup::test
