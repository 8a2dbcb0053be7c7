// CPUID from the SEV-SNP CPUID table, its fix-ups, and raw CPUID through the MSR protocol.
#include <cpuid.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kernel/boot/snp-cpuid.h"
#include "tests/unit/kernel/boot/sev-fixture.h"

namespace zorva::test {
namespace {

// Puts questions to snp_cpuid over a small synthetic table and compares the four returned
// registers and the number of questions passed on to the hypervisor. The fixture fills the global
// table, its range limits and the fake processor's CR4 and XCR0; ask hands an HvCpuid to
// hv_callback as its context, which collects the forwarded questions. The last test leaves the
// table aside and scripts the MSR exchange register by register.
constexpr uint64_t kCr4Osxsave = 1u << 18;
constexpr uint64_t kCr4Pke = 1u << 22;

// The hypervisor's raw answers, by leaf; every call is recorded.
struct HvCpuid {
  std::vector<cpuid_leaf> calls;
  // Each register repeats its own byte, so a result shows which one was merged in: leaf 1 turns
  // EBX 0x00100800 into 0xbb100800.
  cpuid_leaf answer{0, 0, 0xaaaaaaaa, 0xbbbbbbbb, 0xcccccccc, 0xdddddddd};
};

void hv_callback(void *context, cpuid_leaf *leaf) {
  auto *hv = static_cast<HvCpuid *>(context);
  hv->calls.push_back(*leaf);
  leaf->eax = hv->answer.eax;
  leaf->ebx = hv->answer.ebx;
  leaf->ecx = hv->answer.ecx;
  leaf->edx = hv->answer.edx;
}

class SnpCpuidTest : public SevTest {
 protected:
  // Appends at the current count, so the order of calls fixes each entry's index; a test below
  // changes fn[7] directly.
  void add(uint32_t fn, uint32_t subfn, uint32_t eax, uint32_t ebx, uint32_t ecx, uint32_t edx,
           uint64_t xcr0_in = 0, uint64_t xss_in = 0) {
    snp_cpuid_copy.fn[snp_cpuid_copy.count++] = {fn, subfn, xcr0_in, xss_in, eax, ebx, ecx, edx, 0};
  }

  void SetUp() override {
    SevTest::SetUp();
    add(0x0, 0, 0x1f, 1, 2, 3);
    add(0x1, 0, 0x00a00f11, 0x00100800, 0x76f8320b, 0x178bfbff);
    add(0x4, 0, 0x4121, 0x1c0003f, 0x3f, 0);
    add(0x4, 1, 0x4122, 0x1c0003f, 0x3f, 0);
    add(0x7, 0, 0, 0xf1bf97a9, 0x00405fce, 0x10);
    add(0xd, 0, 0x7, 0x340, 0x340, 0, 1, 0);
    add(0xd, 0, 0xe7, 0x988, 0x988, 0, 0xe7, 0);  // computed for other features: not taken
    add(0xd, 1, 0xf, 0x340, 0, 0, 3, 0);
    add(0xd, 2, 0x100, 0x240, 0, 0);
    add(0x40000000, 0, 0x40000001, 0, 0, 0);
    add(0x80000000, 0, 0x80000021, 0, 0, 0);
    add(0x8000001e, 0, 0x1, 0x100, 0x0, 0);
    // The limits decide how a leaf without an entry is treated: 0xB lies within 0x1f and still
    // gets its APIC id from the hypervisor, while 0x20 is answered with zeros.
    snp_cpuid_std_max = 0x1f;
    snp_cpuid_hyp_max = 0x40000001;
    snp_cpuid_ext_max = 0x80000021;
    hv.cr4 = kCr4Osxsave;
    hv.xcr0 = 0x7;  // x87, SSE, AVX
  }

  // All four registers start with junk, so an expected zero has to be written by snp_cpuid and
  // can't be left over.
  int ask(uint32_t fn, uint32_t subfn, cpuid_leaf *out, HvCpuid *calls) {
    *out = {fn, subfn, 0x11111111, 0x22222222, 0x33333333, 0x44444444};
    return snp_cpuid(hv_callback, calls, out);
  }
};

TEST_F(SnpCpuidTest, Answers) {
  struct Case {
    const char *what;
    uint32_t fn, subfn;
    uint64_t cr4;
    int result;
    uint32_t eax, ebx, ecx, edx;
    unsigned hv_calls;
  };
  // Leaf 1 EDX loses bit 9 because 0xdddddddd has it clear: 0x178bfbff becomes 0x178bf9ff. CR4
  // decides ECX bit 27 there and ECX bit 4 of leaf 7, which turns 0x5fce into 0x5fde. Leaf
  // 0x8000001E takes just the low byte of EBX from the hypervisor, so 0x100 becomes 0x1bb.
  const Case cases[] = {
      {"plain entry", 0x0, 0, kCr4Osxsave, 0, 0x1f, 1, 2, 3, 0},
      {"leaf 0 ignores the subleaf", 0x0, 5, kCr4Osxsave, 0, 0x1f, 1, 2, 3, 0},
      {"indexed leaf by subleaf", 0x4, 1, kCr4Osxsave, 0, 0x4122, 0x1c0003f, 0x3f, 0, 0},
      {"absent subleaf in range", 0x4, 2, kCr4Osxsave, 0, 0, 0, 0, 0, 0},
      {"between the ranges", 0x20000000, 0, kCr4Osxsave, 0, 0, 0, 0, 0, 0},
      {"beyond the standard range", 0x20, 0, kCr4Osxsave, 0, 0, 0, 0, 0, 0},
      {"beyond the extended range", 0x80000022, 0, kCr4Osxsave, 0, 0, 0, 0, 0, 0},
      {"0xB absent: x2APIC id only", 0xb, 1, kCr4Osxsave, 0, 0, 0, 0, 0xdddddddd, 1},
      {"0x1: APIC ids and OSXSAVE", 0x1, 0, kCr4Osxsave, 0, 0x00a00f11, 0xbb100800, 0x76f8320b | 1u << 27,
       0x178bf9ff, 1},  // APIC bit from the hypervisor
      {"0x1 without OSXSAVE", 0x1, 0, 0, 0, 0x00a00f11, 0xbb100800, 0x76f8320b, 0x178bf9ff, 1},
      {"0x7 with PKE", 0x7, 0, kCr4Pke, 0, 0, 0xf1bf97a9, 0x00405fde, 0x10, 0},
      {"0x7 without PKE", 0x7, 0, 0, 0, 0, 0xf1bf97a9, 0x00405fce, 0x10, 0},
      {"0x8000001E: APIC and node ids", 0x8000001e, 0, 0, 0, 0xaaaaaaaa, 0x1bb, 0xcc, 0, 1},
      {"0xD subleaf 0: standard size", 0xd, 0, kCr4Osxsave, 0, 0x7, 0x340, 0x340, 0, 0},
      {"0xD subleaf 1: compacted size", 0xd, 1, kCr4Osxsave, 0, 0xf, 0x340, 0, 0, 0},
      {"0xD other subleaves unchanged", 0xd, 2, kCr4Osxsave, 0, 0x100, 0x240, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    hv.cr4 = c.cr4;
    HvCpuid calls;
    cpuid_leaf leaf;
    ASSERT_EQ(ask(c.fn, c.subfn, &leaf, &calls), c.result);
    EXPECT_EQ(leaf.eax, c.eax);
    EXPECT_EQ(leaf.ebx, c.ebx);
    EXPECT_EQ(leaf.ecx, c.ecx);
    EXPECT_EQ(leaf.edx, c.edx);
    ASSERT_EQ(calls.calls.size(), c.hv_calls);
    if (c.fn == 0xb) EXPECT_EQ(calls.calls[0].subfn, 0u) << "asked for subleaf 0";
  }
}

TEST_F(SnpCpuidTest, InconsistentXsaveQuestionsAreRefused) {
  HvCpuid calls;
  cpuid_leaf leaf;
  hv.xcr0 = 0x7 | 0x20;  // a component the table has no entry for
  EXPECT_EQ(ask(0xd, 0, &leaf, &calls), -22);
  hv.xcr0 = 0x7;
  // Index 7 is the eighth add in SetUp, so a new entry before it would shift the target. XCR0 is
  // back at 0x7 by now, which leaves the cleared bits 1 and 3 as the cause of the refusal.
  snp_cpuid_copy.fn[7].eax = 0x1;  // subleaf 1 without XSAVEC or XSAVES
  EXPECT_EQ(ask(0xd, 1, &leaf, &calls), -22);
}

TEST_F(SnpCpuidTest, CompactedSizeCountsSupervisorStateWithXsaves) {
  // The compacted size packs components without their offsets: 0x240 for the legacy area and
  // header, 0x100 for AVX and 0x10 for this one make 0x350.
  add(0xd, 11, 0x10, 0, 1, 0);  // a supervisor component of 16 bytes
  hv.xss = uint64_t{1} << 11;
  HvCpuid calls;
  cpuid_leaf leaf;
  ASSERT_EQ(ask(0xd, 1, &leaf, &calls), 0);
  EXPECT_EQ(leaf.ebx, 0x240u + 0x100 + 0x10);
}

TEST_F(SnpCpuidTest, NoTableMeansAskTheHypervisor) {
  snp_cpuid_copy.count = 0;
  HvCpuid calls;
  cpuid_leaf leaf;
  EXPECT_EQ(ask(0x1, 0, &leaf, &calls), -95);
  EXPECT_TRUE(calls.calls.empty());
}

// The standard XSAVE size from a table made of this host's own CPUID 0xD subleaves, for
// the features this host enables, is what the host's processor reports.
TEST_F(SnpCpuidTest, XsaveSizeMatchesTheHostProcessor) {
  unsigned a, b, c, d;
  // XGETBV faults unless the operating system has set OSXSAVE, so this check has to come first.
  if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE)) GTEST_SKIP() << "no XSAVE on this host";
  uint32_t lo, hi;
  asm volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  const uint64_t host_xcr0 = uint64_t{hi} << 32 | lo;

  std::memset(&snp_cpuid_copy, 0, sizeof snp_cpuid_copy);
  __cpuid_count(0xd, 0, a, b, c, d);
  add(0xd, 0, a, 0x240, c, d, 1, 0);  // the base entry: x87 and SSE state alone
  // Components 0 and 1 are already inside the 0x240 bytes of the base entry, so the walk starts at
  // 2.
  for (uint32_t i = 2; i < 63; ++i) {
    if (!(host_xcr0 & (uint64_t{1} << i))) continue;
    __cpuid_count(0xd, i, a, b, c, d);
    add(0xd, i, a, b, c, d);
  }
  hv.xcr0 = host_xcr0;
  hv.cr4 = kCr4Osxsave;
  HvCpuid calls;
  cpuid_leaf leaf;
  ASSERT_EQ(ask(0xd, 0, &leaf, &calls), 0);
  // The loop reused b, so the host is asked again; EBX here reflects the XCR0 now in force.
  __cpuid_count(0xd, 0, a, b, c, d);
  EXPECT_EQ(leaf.ebx, b) << std::hex << "XCR0 0x" << host_xcr0;
}

TEST_F(SnpCpuidTest, MsrProtocolCpuid) {
  cpuid_leaf leaf{0x7, 1, 0, 0, 0, 0};
  EXPECT_EQ(ghcb_msr_cpuid(&leaf), -22);
  EXPECT_EQ(hv.exits, 0u);

  leaf = {0x7, 0, 0, 0, 0, 0};
  // One exchange per register: the request holds code 0x004, the register number in bits 31:30 and
  // the leaf in the upper half, and the answer returns the value in its upper half. For ECX,
  // register 2, 0x780000004 is answered with 0x102 above 0x005.
  for (uint64_t reg = 0; reg < 4; ++reg)
    hv.expect_msr(0x004 | reg << 30 | uint64_t{7} << 32, (uint64_t{0x100} + reg) << 32 | 0x005);
  EXPECT_EQ(ghcb_msr_cpuid(&leaf), 0);
  EXPECT_EQ(leaf.eax, 0x100u);
  EXPECT_EQ(leaf.ebx, 0x101u);
  EXPECT_EQ(leaf.ecx, 0x102u);
  EXPECT_EQ(leaf.edx, 0x103u);

  leaf = {0x80000000, 0, 0, 0, 0, 0};
  // A response code other than 0x005 ends the query at the first register, so one scripted answer
  // is enough.
  hv.expect_msr(0x004 | uint64_t{0x80000000} << 32, 0x006);
  EXPECT_EQ(ghcb_msr_cpuid(&leaf), -5);
  hv.expect_msr(0x004 | uint64_t{0x80000000} << 32, 0x006);
  EXPECT_TERMINATES(snp_cpuid_msr_callback(nullptr, &leaf), 1, 5);
  hv.expect_script_done();
}

}  // namespace
}  // namespace zorva::test
