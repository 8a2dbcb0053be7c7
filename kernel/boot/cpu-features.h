// The processor's identification and feature words, read once on first use.
#pragma once

#include <cstdint>

namespace zorva {

inline constexpr unsigned kCpuFeatureWords = 22;

// Feature numbers: bit n % 32 of word n / 32.
inline constexpr unsigned kFeatureFpu = 0;        // word 0 = leaf 1 EDX
inline constexpr unsigned kFeatureTsc = 4;
inline constexpr unsigned kFeatureRdrand = 158;   // word 4 = leaf 1 ECX, bit 30
inline constexpr unsigned kFeatureShstk = 519;    // word 16 = leaf 7.0 ECX, bit 7

struct cpu_feature_record {
  uint32_t vendor[3];  // leaf 0 EBX, EDX, ECX: the vendor string
  uint32_t level;      // family, leaf 1 EAX bits 11:8
  uint32_t family;
  uint32_t model;      // with the extended model for family 6 and up
  uint32_t flags[kCpuFeatureWords];
  uint8_t loaded;
};

// In zero-initialised data; filled by cpu_flags_load.
extern cpu_feature_record cpu_features;

void cpuid_subleaf(uint32_t leaf, uint32_t subleaf, uint32_t *eax, uint32_t *ebx, uint32_t *ecx,
                   uint32_t *edx);

void cpu_flags_load();
void cpu_flags_ensure();
bool cpu_has_flag(unsigned feature);

}  // namespace zorva
