// The CPU feature record against scripted CPUID leaves and FPU probes.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/fakes/zorva/fake-machine.h"
#include "kernel/boot/cpu-features.h"

namespace zorva {
namespace {

// The feature record is filled once, by the first query, so a test must script its CPUID leaves
// and hooks before asking for a flag. Table tests call SetUp() again for each case to start from
// an unfilled record.
class CpuFeatures : public test::FakeMachineTest {
 protected:
  void vendor(const char *name, uint32_t max) {
    char text[12] = {};
    // A 12-character name fills text with no terminator, which is fine because only raw bytes are
    // copied; a shorter one is padded with zeros.
    std::strncpy(text, name, sizeof text);
    CpuidRegs r{max, 0, 0, 0};
    // Leaf 0 returns the name in the order EBX, EDX, ECX: "Genu", "ineI", "ntel".
    std::memcpy(&r.ebx, text, 4);
    std::memcpy(&r.edx, text + 4, 4);
    std::memcpy(&r.ecx, text + 8, 4);
    machine.cpuid[0] = r;
  }
};

TEST_F(CpuFeatures, LoadsOnceOnFirstQuery) {
  vendor("GenuineIntel", 0xd);
  machine.cpuid[1] = {0x000906ea, 0, 1u << 30, 1u << 4};
  EXPECT_TRUE(cpu_has_flag(kFeatureRdrand));
  // Taken after the first query, so it already includes the calls made by the load.
  unsigned calls = machine.cpuid_calls;
  EXPECT_TRUE(cpu_has_flag(kFeatureTsc));
  EXPECT_FALSE(cpu_has_flag(kFeatureShstk));
  EXPECT_EQ(machine.cpuid_calls, calls) << "later queries execute no CPUID";
  EXPECT_EQ(std::memcmp(cpu_features.vendor, "GenuineIntel", 12), 0);
  EXPECT_EQ(cpu_features.family, 6u);
  EXPECT_EQ(cpu_features.level, 6u);
  EXPECT_EQ(cpu_features.model, 0x9eu);
}

TEST_F(CpuFeatures, WordsFollowTheLeavesThatExist) {
  struct Case {
    const char *what;
    uint32_t max, ext_max;
    bool want_shstk, want_ext;
  } cases[] = {
      {"leaf 7 and extended leaves", 7, 0x80000008, true, true},
      {"highest standard leaf 5", 5, 0x80000008, false, true},
      {"no extended leaves", 7, 0x80000000, true, false},
      {"extended maximum out of range", 7, 0x80010000, true, false},
  };
  for (const auto &c : cases) {
    SetUp();
    vendor("AuthenticAMD", c.max);
    machine.cpuid[1] = {0x00a00f11, 0, 0, 0};
    // Scripted in every case, even where the maximum is 5, so a false result there shows that the
    // reported maximum decides and not the leaf's contents.
    machine.cpuid[7] = {0, 0, 1u << 7, 0};
    machine.cpuid[0x80000000] = {c.ext_max, 0, 0, 0};
    machine.cpuid[0x80000001] = {0, 0, 0x1, 1u << 29};  // LAHF in ECX, long mode in EDX
    EXPECT_EQ(cpu_has_flag(kFeatureShstk), c.want_shstk) << c.what;
    // A feature number is word * 32 + bit: 6 * 32 + 0 is bit 0 of word 6, filled from extended
    // ECX, and 1 * 32 + 29 is bit 29 of word 1, from extended EDX.
    EXPECT_EQ(cpu_has_flag(6 * 32 + 0), c.want_ext) << c.what;
    EXPECT_EQ(cpu_has_flag(1 * 32 + 29), c.want_ext) << c.what;
  }
}

TEST_F(CpuFeatures, ModelUsesTheExtendedBitsFromFamily6) {
  struct Case {
    uint32_t eax, family, model;
  } cases[] = {{0x000906e0, 6, 0x9e}, {0x000905e0, 5, 0x0e}, {0x00a00f10, 0xf, 0x01}};
  // In 0x906e0 the family is 6, so extended model 9 joins model 0xe as 0x9e. In 0x905e0 the family
  // is 5 and the 9 is ignored. In 0xa00f10 the extended family 0xa is not added, leaving 0xf.
  for (const auto &c : cases) {
    SetUp();
    vendor("GenuineIntel", 1);
    machine.cpuid[1] = {c.eax, 0, 0, 0};
    cpu_flags_load();
    EXPECT_EQ(cpu_features.family, c.family) << std::hex << c.eax;
    EXPECT_EQ(cpu_features.model, c.model) << std::hex << c.eax;
  }
}

TEST_F(CpuFeatures, FpuProbeSetsFeature0WithoutCpuid) {
  // Static, so that the hook lambdas can use it without a capture.
  static uint64_t cr0;
  struct Case {
    uint64_t cr0;
    FpuProbeWords words;
    bool want_fpu;
    uint64_t want_cr0;
  } cases[] = {
      {0x11, {0, 0x037f}, true, 0x11},
      {0x11 | kCr0Em | kCr0Ts, {0, 0x037f}, true, 0x11},  // EM and TS cleared first
      {0x11, {0xffff, 0xffff}, false, 0x11},               // nothing answered
      {0x11, {0, 0x1040}, false, 0x11},
  };
  // A zero first word alone does not prove an FPU: {0, 0x1040} is refused because of its second
  // word. EM and TS stay cleared in CR0 after the probe.
  for (const auto &c : cases) {
    SetUp();
    cr0 = c.cr0;
    static FpuProbeWords words;
    words = c.words;
    cpu_hooks.read_cr0 = [] { return cr0; };
    cpu_hooks.write_cr0 = [](uint64_t v) { cr0 = v; };
    cpu_hooks.fpu_probe = [] { return words; };
    vendor("", 0);  // no standard leaves, so the probe's bit stays
    EXPECT_EQ(cpu_has_flag(kFeatureFpu), c.want_fpu);
    EXPECT_EQ(cr0, c.want_cr0);
  }
}

TEST_F(CpuFeatures, Leaf1ReplacesTheProbesFpuBit) {
  vendor("GenuineIntel", 1);
  // EDX is zero, so its bit 0, the FPU bit, is clear; with a maximum of 1 this leaf exists and has
  // the last word.
  machine.cpuid[1] = {0x600, 0, 0, 0};  // the processor reports no FPU
  EXPECT_FALSE(cpu_has_flag(kFeatureFpu));
}

TEST_F(CpuFeatures, FeatureNumbersBeyondTheRecordAreAbsent) {
  // The first number past the last word; ~0u below would index word 0x7ffffff.
  EXPECT_FALSE(cpu_has_flag(kCpuFeatureWords * 32));
  EXPECT_FALSE(cpu_has_flag(~0u));
}

TEST_F(CpuFeatures, SubleafQueryPassesAllRegisters) {
  // Four different values, so that swapped registers would show.
  machine.cpuid[0x21] = {1, 0x65746e49, 0x20202020, 0x5844546c};
  uint32_t a, b, c, d;
  cpuid_subleaf(0x21, 0, &a, &b, &c, &d);
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 0x65746e49u);
  EXPECT_EQ(c, 0x20202020u);
  EXPECT_EQ(d, 0x5844546cu);
}

}  // namespace
}  // namespace zorva
