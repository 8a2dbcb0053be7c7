// The stub's CPU seam fake: a scripted processor and hypervisor behind boot/cpu-seam.h.
//
// While a FakeCpu exists, CPUID (of the seam and of fundamental code, which share one
// hook) and RDMSR answer from its script and are recorded in order. A CPUID leaf without
// a script answers zeros. An MSR without a script fails the test, as it would raise #GP
// on a real processor. FakeCpus nest: the newest one answers, and its end restores the
// one before.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "boot/cpu-seam.h"

namespace fake {

class FakeCpu {
 public:
  FakeCpu();
  ~FakeCpu();
  FakeCpu(const FakeCpu &) = delete;
  FakeCpu &operator=(const FakeCpu &) = delete;

  void set_cpuid(uint32_t leaf, uint32_t subleaf, corvane::CpuidResult r) { cpuid_[{leaf, subleaf}] = r; }
  void set_msr(uint32_t msr, uint64_t value) { msr_[msr] = value; }

  // Leaf 0: maximum basic leaf and the 12-byte vendor (EBX, EDX, ECX).
  void set_vendor(const char (&vendor)[13], uint32_t max_basic_leaf);
  // Leaf 0x40000000: maximum hypervisor leaf and the 12-byte vendor (EBX, ECX, EDX).
  void set_hypervisor_vendor(const char (&vendor)[13], uint32_t max_leaf);
  // Writes the first 12 bytes of text into three registers of a leaf, in the given order.
  static void put_signature(const char *text, uint32_t *a, uint32_t *b, uint32_t *c);

  std::vector<uint32_t> cpuid_reads;  // leaves, in order
  std::vector<uint32_t> msr_reads;

 private:
  static corvane::CpuidResult on_cpuid(uint32_t leaf, uint32_t subleaf);
  static uint64_t on_rdmsr(uint32_t msr);

  static FakeCpu *active_;  // the one the hooks answer for

  std::map<std::pair<uint32_t, uint32_t>, corvane::CpuidResult> cpuid_;
  std::map<uint32_t, uint64_t> msr_;
  FakeCpu *previous_ = nullptr;
  corvane::CpuidFunc saved_cpuid_ = nullptr;
  corvane::RdmsrFunc saved_rdmsr_ = nullptr;
};

}  // namespace fake
