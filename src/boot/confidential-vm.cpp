#include "boot/confidential-vm.h"

#include "boot/cpu-seam.h"

namespace corvane {

namespace {

constexpr uint32_t CPUID_VENDOR = 0x0;
constexpr uint32_t CPUID_FEATURES = 0x1;
constexpr uint32_t CPUID_FEATURES_ECX_HYPERVISOR = 1u << 31;
constexpr uint32_t CPUID_TDX_SIGNATURE = 0x21;
constexpr uint32_t CPUID_MAX_EXTENDED = 0x80000000;
constexpr uint32_t CPUID_AMD_ENCRYPTION = 0x8000001F;
constexpr uint32_t CPUID_AMD_ENCRYPTION_EAX_SEV = 1u << 1;

constexpr uint32_t MSR_AMD64_SEV = 0xC0010131;
constexpr uint64_t MSR_AMD64_SEV_ACTIVE_MASK = 0x7;  // SEV, SEV-ES, SEV-SNP

constexpr uint32_t CPUID_HYPERV_VENDOR = 0x40000000;
constexpr uint32_t CPUID_HYPERV_FEATURES = 0x40000003;
constexpr uint32_t CPUID_HYPERV_ISOLATION = 0x4000000C;
constexpr uint32_t CPUID_HYPERV_MIN_MAX_LEAF = 0x40000005;
constexpr uint32_t CPUID_HYPERV_MAX_MAX_LEAF = 0x4000FFFF;
constexpr uint32_t HYPERV_EBX_ISOLATION = 1u << 22;
constexpr uint32_t HYPERV_EBX_CPU_MANAGEMENT = 1u << 12;
constexpr uint32_t HYPERV_ISOLATION_TYPE_MASK = 0xF;

// 12 signature bytes from three registers, in the given order.
bool signature_is(uint32_t a, uint32_t b, uint32_t c, const char (&expected)[13]) {
  uint32_t regs[3] = {a, b, c};
  for (int i = 0; i < 12; i++)
    if (static_cast<char>(regs[i / 4] >> (8 * (i % 4))) != expected[i]) return false;
  return true;
}

}  // namespace

bool hyperv_isolation_type_is(uint32_t type) {
  CpuidResult vendor = cpu_cpuid(CPUID_HYPERV_VENDOR, 0);
  if (vendor.eax < CPUID_HYPERV_MIN_MAX_LEAF || vendor.eax > CPUID_HYPERV_MAX_MAX_LEAF) return false;
  if (!signature_is(vendor.ebx, vendor.ecx, vendor.edx, "Microsoft Hv")) return false;

  CpuidResult features = cpu_cpuid(CPUID_HYPERV_FEATURES, 0);
  if (!(features.ebx & HYPERV_EBX_ISOLATION) || (features.ebx & HYPERV_EBX_CPU_MANAGEMENT)) return false;

  return (cpu_cpuid(CPUID_HYPERV_ISOLATION, 0).ebx & HYPERV_ISOLATION_TYPE_MASK) == type;
}

bool is_confidential_vm() {
  CpuidResult vendor = cpu_cpuid(CPUID_VENDOR, 0);
  uint32_t max_basic = vendor.eax;
  if (max_basic == 0) return false;
  if (!(cpu_cpuid(CPUID_FEATURES, 0).ecx & CPUID_FEATURES_ECX_HYPERVISOR)) return false;

  if (signature_is(vendor.ebx, vendor.edx, vendor.ecx, "AuthenticAMD")) {
    if (cpu_cpuid(CPUID_MAX_EXTENDED, 0).eax < CPUID_AMD_ENCRYPTION) return false;
    if (cpu_cpuid(CPUID_AMD_ENCRYPTION, 0).eax & CPUID_AMD_ENCRYPTION_EAX_SEV)
      return (cpu_rdmsr(MSR_AMD64_SEV) & MSR_AMD64_SEV_ACTIVE_MASK) != 0;
    return hyperv_isolation_type_is(HYPERV_ISOLATION_TYPE_SNP);
  }

  if (signature_is(vendor.ebx, vendor.edx, vendor.ecx, "GenuineIntel")) {
    // Leaf 0x21 exists only when the processor reports it; above the maximum basic leaf
    // Intel processors answer with the data of the highest basic leaf.
    if (max_basic >= CPUID_TDX_SIGNATURE) {
      CpuidResult tdx = cpu_cpuid(CPUID_TDX_SIGNATURE, 0);
      if (signature_is(tdx.ebx, tdx.edx, tdx.ecx, "IntelTDX    ")) return true;
    }
    return hyperv_isolation_type_is(HYPERV_ISOLATION_TYPE_TDX);
  }

  return false;
}

}  // namespace corvane
