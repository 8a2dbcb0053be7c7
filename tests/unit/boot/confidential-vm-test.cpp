// The confidential-VM test against scripted processors: the answer, and which CPUID leaves
// and MSRs each vendor path reads.
#include <vector>

#include <gtest/gtest.h>

#include "boot/confidential-vm.h"
#include "tests/fakes/stub/fake-cpu.h"

namespace {

using corvane::CpuidResult;
using Leaves = std::vector<uint32_t>;

constexpr uint32_t HV = 1u << 31;           // CPUID 1 ECX: running under a hypervisor
constexpr uint32_t SEV_MSR = 0xC0010131;
constexpr uint32_t ISOLATION = 1u << 22, CPU_MANAGEMENT = 1u << 12;  // CPUID 0x40000003 EBX

struct HyperV {
  bool present = false;
  uint32_t max_leaf = 0x4000000C;
  uint32_t privileges = ISOLATION;
  uint32_t isolation_type = 0;
  const char *vendor = "Microsoft Hv";
};

struct Cpu {
  const char *vendor;
  uint32_t max_basic;
  bool hypervisor_bit;
  uint32_t max_extended = 0x80000021;
  bool sev_supported = false;
  uint64_t sev_status = 0;  // MSR scripted only when sev_supported
  bool tdx_signature = false;
  HyperV hv{};
};

struct Case {
  const char *name;
  Cpu cpu;
  bool expected;
  Leaves leaves;
  std::vector<uint32_t> msrs;
};

const Leaves kHyperVLeaves = {0x40000000, 0x40000003, 0x4000000C};

Leaves join(Leaves a, const Leaves &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

void script(fake::FakeCpu &fc, const Cpu &c) {
  CpuidResult leaf0{c.max_basic, 0, 0, 0};
  fake::FakeCpu::put_signature(c.vendor, &leaf0.ebx, &leaf0.edx, &leaf0.ecx);
  fc.set_cpuid(0, 0, leaf0);
  fc.set_cpuid(1, 0, {0, 0, c.hypervisor_bit ? HV : 0, 0});
  fc.set_cpuid(0x80000000, 0, {c.max_extended, 0, 0, 0});
  fc.set_cpuid(0x8000001F, 0, {c.sev_supported ? 0x2u : 0u, 0, 0, 0});
  if (c.sev_supported) fc.set_msr(SEV_MSR, c.sev_status);
  if (c.tdx_signature) {
    CpuidResult tdx{0, 0, 0, 0};
    fake::FakeCpu::put_signature("IntelTDX    ", &tdx.ebx, &tdx.edx, &tdx.ecx);
    fc.set_cpuid(0x21, 0, tdx);
  }
  if (c.hv.present) {
    CpuidResult hv{c.hv.max_leaf, 0, 0, 0};
    fake::FakeCpu::put_signature(c.hv.vendor, &hv.ebx, &hv.ecx, &hv.edx);
    fc.set_cpuid(0x40000000, 0, hv);
    fc.set_cpuid(0x40000003, 0, {0, c.hv.privileges, 0, 0});
    fc.set_cpuid(0x4000000C, 0, {0, 0xf0u | c.hv.isolation_type, 0, 0});
  }
}

TEST(ConfidentialVm, Table) {
  const Leaves amd_prefix = {0, 1, 0x80000000, 0x8000001F};
  const Leaves intel_prefix = {0, 1, 0x21};
  HyperV snp{true, 0x4000000C, ISOLATION, 2};
  HyperV tdx{true, 0x4000000C, ISOLATION, 3};
  HyperV vbs{true, 0x4000000C, ISOLATION, 1};
  HyperV managing{true, 0x4000000C, ISOLATION | CPU_MANAGEMENT, 2};
  HyperV no_isolation{true, 0x4000000C, 0, 2};
  HyperV low_max{true, 0x40000004, ISOLATION, 2};
  HyperV high_max{true, 0x40010000, ISOLATION, 2};
  HyperV edge_max{true, 0x40000005, ISOLATION, 2};
  HyperV kvm{true, 0x4000000C, ISOLATION, 2, "KVMKVMKVM\0\0\0"};

  const Case cases[] = {
      {"bare metal: nothing past leaf 1", {"GenuineIntel", 0x21, false, 0, false, 0, true}, false, {0, 1}, {}},
      {"max basic leaf 0: nothing past leaf 0", {"AuthenticAMD", 0, true}, false, {0}, {}},
      {"AMD SEV-SNP active", {"AuthenticAMD", 0x10, true, 0x80000021, true, 0x4}, true, amd_prefix, {SEV_MSR}},
      {"AMD SEV active", {"AuthenticAMD", 0x10, true, 0x80000021, true, 0x1}, true, amd_prefix, {SEV_MSR}},
      {"AMD SEV-ES active", {"AuthenticAMD", 0x10, true, 0x80000021, true, 0x3}, true, amd_prefix, {SEV_MSR}},
      {"AMD SEV supported, inactive: no Hyper-V leaf",
       {"AuthenticAMD", 0x10, true, 0x80000021, true, 0x8, false, snp}, false, amd_prefix, {SEV_MSR}},
      {"AMD without 0x8000001F", {"AuthenticAMD", 0x10, true, 0x8000001E, true, 0x4}, false, {0, 1, 0x80000000}, {}},
      {"AMD Hyper-V SNP isolation", {"AuthenticAMD", 0x10, true, 0x80000021, false, 0, false, snp}, true,
       join(amd_prefix, kHyperVLeaves), {}},
      {"AMD Hyper-V isolation type 1", {"AuthenticAMD", 0x10, true, 0x80000021, false, 0, false, vbs}, false,
       join(amd_prefix, kHyperVLeaves), {}},
      {"AMD Hyper-V TDX type on AMD", {"AuthenticAMD", 0x10, true, 0x80000021, false, 0, false, tdx}, false,
       join(amd_prefix, kHyperVLeaves), {}},
      {"AMD Hyper-V with CPU management", {"AuthenticAMD", 0x10, true, 0x80000021, false, 0, false, managing}, false,
       join(amd_prefix, {0x40000000, 0x40000003}), {}},
      {"AMD Hyper-V without isolation", {"AuthenticAMD", 0x10, true, 0x80000021, false, 0, false, no_isolation},
       false, join(amd_prefix, {0x40000000, 0x40000003}), {}},
      {"Hyper-V max leaf too low", {"AuthenticAMD", 0x10, true, 0x80000021, false, 0, false, low_max}, false,
       join(amd_prefix, {0x40000000}), {}},
      {"Hyper-V max leaf too high", {"AuthenticAMD", 0x10, true, 0x80000021, false, 0, false, high_max}, false,
       join(amd_prefix, {0x40000000}), {}},
      {"Hyper-V max leaf 0x40000005", {"AuthenticAMD", 0x10, true, 0x80000021, false, 0, false, edge_max}, true,
       join(amd_prefix, kHyperVLeaves), {}},
      {"other hypervisor vendor", {"AuthenticAMD", 0x10, true, 0x80000021, false, 0, false, kvm}, false,
       join(amd_prefix, {0x40000000}), {}},
      {"Intel TDX", {"GenuineIntel", 0x21, true, 0x80000008, false, 0, true}, true, intel_prefix, {}},
      {"Intel TDX signature with max leaf 0x23", {"GenuineIntel", 0x23, true, 0x80000008, false, 0, true}, true,
       intel_prefix, {}},
      // Leaf 0x21 is not asked for when the processor does not report it.
      {"Intel max leaf 0x20", {"GenuineIntel", 0x20, true, 0x80000008, false, 0, true}, false,
       join({0, 1}, {0x40000000}), {}},
      {"Intel guest without TDX", {"GenuineIntel", 0x21, true}, false, join(intel_prefix, {0x40000000}), {}},
      {"Intel Hyper-V TDX isolation", {"GenuineIntel", 0x21, true, 0x80000008, false, 0, false, tdx}, true,
       join(intel_prefix, kHyperVLeaves), {}},
      {"Intel Hyper-V SNP type on Intel", {"GenuineIntel", 0x21, true, 0x80000008, false, 0, false, snp}, false,
       join(intel_prefix, kHyperVLeaves), {}},
      {"Intel Hyper-V isolation type 1", {"GenuineIntel", 0x1f, true, 0x80000008, false, 0, false, vbs}, false,
       join({0, 1}, kHyperVLeaves), {}},
      {"other vendor", {"HygonGenuine", 0x10, true, 0x80000021, true, 0x4, false, snp}, false, {0, 1}, {}},
  };
  for (const Case &c : cases) {
    fake::FakeCpu fc;
    script(fc, c.cpu);
    EXPECT_EQ(corvane::is_confidential_vm(), c.expected) << c.name;
    EXPECT_EQ(fc.cpuid_reads, c.leaves) << c.name;
    EXPECT_EQ(fc.msr_reads, c.msrs) << c.name;
  }
}

TEST(ConfidentialVm, HostDefaultWithoutScriptIsNotConfidential) {
  EXPECT_FALSE(corvane::is_confidential_vm());
}

}  // namespace
