/*
 * Answers CPUID and MSR reads from tables held in an object, through static hooks that find the
 * current object in active_. Objects nest: each keeps the hooks and the object it replaced and
 * restores them on destruction, so they must be destroyed in reverse order. An unset CPUID leaf
 * reads as zeros, while an unset MSR also fails the test.
 */
#include "tests/fakes/stub/fake-cpu.h"

#include <cstring>

#include <gtest/gtest.h>

namespace fake {

FakeCpu *FakeCpu::active_ = nullptr;

FakeCpu::FakeCpu() : previous_(active_) {
  active_ = this;
  saved_cpuid_ = corvane::cpuid_set_override(on_cpuid);
  saved_rdmsr_ = corvane::cpu_set_rdmsr(on_rdmsr);
}

FakeCpu::~FakeCpu() {
  corvane::cpu_set_rdmsr(saved_rdmsr_);
  corvane::cpuid_set_override(saved_cpuid_);
  active_ = previous_;
}

void FakeCpu::put_signature(const char *text, uint32_t *a, uint32_t *b, uint32_t *c) {
  std::memcpy(a, text, 4);
  std::memcpy(b, text + 4, 4);
  std::memcpy(c, text + 8, 4);
}

void FakeCpu::set_vendor(const char (&vendor)[13], uint32_t max_basic_leaf) {
  corvane::CpuidResult r{max_basic_leaf, 0, 0, 0};
  // The text runs EBX, EDX, ECX here: ABCDEFGHIJKL puts EFGH in EDX. The hypervisor leaf runs EBX,
  // ECX, EDX.
  put_signature(vendor, &r.ebx, &r.edx, &r.ecx);
  set_cpuid(0, 0, r);
}

void FakeCpu::set_hypervisor_vendor(const char (&vendor)[13], uint32_t max_leaf) {
  corvane::CpuidResult r{max_leaf, 0, 0, 0};
  put_signature(vendor, &r.ebx, &r.ecx, &r.edx);
  set_cpuid(0x40000000, 0, r);
}

corvane::CpuidResult FakeCpu::on_cpuid(uint32_t leaf, uint32_t subleaf) {
  FakeCpu *self = active_;
  self->cpuid_reads.push_back(leaf);
  auto it = self->cpuid_.find({leaf, subleaf});
  return it == self->cpuid_.end() ? corvane::CpuidResult{0, 0, 0, 0} : it->second;
}

uint64_t FakeCpu::on_rdmsr(uint32_t msr) {
  FakeCpu *self = active_;
  self->msr_reads.push_back(msr);
  auto it = self->msr_.find(msr);
  if (it == self->msr_.end()) {
    ADD_FAILURE() << "rdmsr of MSR 0x" << std::hex << msr << ", which this processor does not have (#GP)";
    return 0;
  }
  return it->second;
}

}  // namespace fake
