#include "kernel/boot/cpu-features.h"

#include "kernel/boot/cpu-seam.h"

namespace zorva {

cpu_feature_record cpu_features;

namespace {

enum : unsigned {
  kWordLeaf1Edx = 0,
  kWordExt1Edx = 1,
  kWordLeaf1Ecx = 4,
  kWordExt1Ecx = 6,
  kWordLeaf7Ecx = 16,
};

void set_feature(unsigned n) { cpu_features.flags[n / 32] |= 1u << (n % 32); }

// An x87 that initialises to a clear status word and the default control word.
bool fpu_answers() {
  uint64_t cr0 = cpu_read_cr0();
  if (cr0 & (kCr0Em | kCr0Ts)) cpu_write_cr0(cr0 & ~(kCr0Em | kCr0Ts));
  FpuProbeWords w = cpu_fpu_probe();
  return w.status == 0 && (w.control & 0x103f) == 0x3f;
}

}  // namespace

void cpuid_subleaf(uint32_t leaf, uint32_t subleaf, uint32_t *eax, uint32_t *ebx, uint32_t *ecx,
                   uint32_t *edx) {
  CpuidRegs r = cpu_cpuid(leaf, subleaf);
  *eax = r.eax;
  *ebx = r.ebx;
  *ecx = r.ecx;
  *edx = r.edx;
}

void cpu_flags_load() {
  cpu_feature_record &c = cpu_features;
  c.loaded = 1;

  if (fpu_answers()) set_feature(kFeatureFpu);

  CpuidRegs r = cpu_cpuid(0, 0);
  c.vendor[0] = r.ebx;
  c.vendor[1] = r.edx;
  c.vendor[2] = r.ecx;
  uint32_t max = r.eax;

  if (max >= 1 && max <= 0xffff) {
    r = cpu_cpuid(1, 0);
    c.flags[kWordLeaf1Ecx] = r.ecx;
    c.flags[kWordLeaf1Edx] = r.edx;  // the processor's own FPU bit replaces the probe's
    c.level = (r.eax >> 8) & 0xf;
    c.family = c.level;
    c.model = (r.eax >> 4) & 0xf;
    if (c.family >= 6) c.model += ((r.eax >> 16) & 0xf) << 4;
  }

  if (max >= 7) c.flags[kWordLeaf7Ecx] = cpu_cpuid(7, 0).ecx;

  uint32_t ext_max = cpu_cpuid(0x80000000, 0).eax;
  if (ext_max >= 0x80000001 && ext_max <= 0x8000ffff) {
    r = cpu_cpuid(0x80000001, 0);
    c.flags[kWordExt1Ecx] = r.ecx;
    c.flags[kWordExt1Edx] = r.edx;
  }
}

void cpu_flags_ensure() {
  if (!cpu_features.loaded) cpu_flags_load();
}

bool cpu_has_flag(unsigned feature) {
  cpu_flags_ensure();
  if (feature >= kCpuFeatureWords * 32) return false;
  return (cpu_features.flags[feature / 32] >> (feature % 32)) & 1;
}

}  // namespace zorva
