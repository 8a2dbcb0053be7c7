// The setup's processor check: what it requires, what it prints when that is missing,
// and the vendor work-arounds that switch a missing feature on.
#include <gtest/gtest.h>

#include "kernel/setup/cpu-check.h"
#include "tests/fakes/zorva/fake-bios.h"

namespace zorva::setup::test {
namespace {

// Each test here scripts a processor with bios.set_cpu, runs cpu_validate, then compares its
// return value, the screen text, setup_cpu or the control registers with what is expected. In the
// AMD and Transmeta tests an on_wrmsr hook changes the fake's CPUID leaf 1, so cpu_validate passes
// there if it writes the MSR and then reads CPUID again. setup_cpu is global and is cleared by
// hand wherever one test validates twice.
constexpr uint32_t kFpu = 1u << 0, kMsr = 1u << 5, kPae = 1u << 6, kCx8 = 1u << 8, kCmov = 1u << 15,
                   kFxsr = 1u << 24, kSse = 1u << 25, kSse2 = 1u << 26, kLm = 1u << 29;
// Long mode is left out because it is reported in the extended CPUID leaf, which set_cpu takes as
// its last argument.
constexpr uint32_t kAll = kFpu | kMsr | kPae | kCx8 | kCmov | kFxsr | kSse | kSse2;

// CPUID 1 EAX for family 6 with a model (extended model in bits 16-19).
constexpr uint32_t family6(uint32_t model) { return (6u << 8) | ((model & 15) << 4) | ((model >> 4) << 16); }

class CpuCheckTest : public FakeBiosTest {};

TEST_F(CpuCheckTest, ALongModeProcessorWithEverything) {
  bios.set_cpu("GenuineIntel", family6(0x55), kAll, 0, kLm);
  EXPECT_EQ(cpu_validate(), 0);
  EXPECT_EQ(bios.screen, "");
  EXPECT_EQ(setup_cpu.level, 64);
  EXPECT_EQ(setup_cpu.family, 6);
  EXPECT_EQ(setup_cpu.model, 0x55);
}

// A processor without long mode gets the level message in place of a feature list: the Pentium row
// also lacks cmov and sse, yet neither is named.
TEST_F(CpuCheckTest, WhatIsMissingIsPrinted) {
  struct Case {
    const char *name;
    uint32_t eax, edx, ext_edx;
    const char *message;
  } cases[] = {
      {"long mode but no cmov", family6(0x0f), kAll & ~kCmov, kLm,
       "This kernel requires the following features not present on the CPU:\r\ncmov \r\n"},
      {"no sse2 and no fxsr", family6(0x0f), kAll & ~(kSse2 | kFxsr), kLm,
       "This kernel requires the following features not present on the CPU:\r\nfxsr sse2 \r\n"},
      {"a 32-bit family 6", family6(0x0d), kAll, 0, "This kernel requires an x86-64 CPU, but only detected an i686 CPU.\r\n"},
      {"a 32-bit family 15", 0xf00, kAll, 0, "This kernel requires an x86-64 CPU, but only detected an i686 CPU.\r\n"},
      {"a Pentium", 0x500, kFpu | kCx8, 0, "This kernel requires an x86-64 CPU, but only detected an i586 CPU.\r\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    setup_cpu = {};
    bios.screen.clear();
    bios.set_cpu("GenuineIntel", c.eax, c.edx, 0, c.ext_edx);
    EXPECT_EQ(cpu_validate(), -1);
    EXPECT_EQ(bios.screen, c.message);
  }
}

// EM is bit 2 and TS bit 3, so 0x1c & ~0x0c leaves 0x10: the other bit must survive.
TEST_F(CpuCheckTest, FpuProbeClearsEmAndTs) {
  bios.cr0 = 0x1c;  // EM and TS set
  bios.set_cpu("GenuineIntel", family6(1), kAll, 0, kLm);
  cpu_validate();
  EXPECT_EQ(bios.cr0, 0x10u);
}

TEST_F(CpuCheckTest, AmdWithSseSwitchedOff) {
  bios.set_cpu("AuthenticAMD", 0xf00, kAll & ~(kSse | kSse2), 0, kLm);
  bios.msrs[0xc0010015] = 0x8000 | 0x10;
  // The SSE bits appear in CPUID once bit 15 of the MSR is clear. The extra 0x10 shows that the
  // rest of the register is written back unchanged.
  bios.on_wrmsr = [&](uint32_t msr, uint64_t value) {
    if (msr == 0xc0010015 && !(value & 0x8000)) bios.cpuid_leaves[1].edx |= kSse | kSse2;
  };
  EXPECT_EQ(cpu_validate(), 0);
  EXPECT_EQ(bios.msrs[0xc0010015], 0x10u);
}

TEST_F(CpuCheckTest, CentaurCx8) {
  bios.set_cpu("CentaurHauls", family6(9), kAll & ~kCx8, 0, kLm);
  bios.msrs[0x1107] = 0x100;
  EXPECT_EQ(cpu_validate(), 0);
  // 0x100 | 0x82 = 0x182: bits 1 and 7 are added and bit 8 is kept.
  EXPECT_EQ(bios.msrs[0x1107], 0x182u);

  // An older model gets no help.
  setup_cpu = {};
  bios.set_cpu("CentaurHauls", family6(5), kAll & ~kCx8, 0, kLm);
  EXPECT_EQ(cpu_validate(), -1);
}

TEST_F(CpuCheckTest, TransmetaFeatureMask) {
  bios.set_cpu("GenuineTMx86", family6(4), kAll & ~kCmov, 0, kLm);
  bios.msrs[0x80860004] = 0x1234'0000ffffull;
  // cmov is visible while the low half of the mask is all ones. Restoring the mask hides it again,
  // so the features have to be read between the two writes.
  bios.on_wrmsr = [&](uint32_t msr, uint64_t value) {
    if (msr == 0x80860004) bios.cpuid_leaves[1].edx = (value & 0xffffffff) == 0xffffffff ? kAll : kAll & ~kCmov;
  };
  EXPECT_EQ(cpu_validate(), 0);
  ASSERT_EQ(bios.msr_writes.size(), 2u);
  EXPECT_EQ(bios.msr_writes[0].second, 0x1234'ffffffffull);
  EXPECT_EQ(bios.msrs[0x80860004], 0x1234'0000ffffull);
}

}  // namespace
}  // namespace zorva::setup::test
