// SEV guest code on the fake machine with the scripted hypervisor of
// tests/fakes/zorva/fake-hypervisor.h; guest memory is host memory. Every SEV global
// starts from its initial value.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>

#include "kernel/boot/paging-state.h"
#include "kernel/boot/sev.h"
#include "kernel/boot/snp-cpuid.h"
#include "kernel/boot/snp-pages.h"
#include "tests/fakes/zorva/fake-hypervisor.h"
#include "tests/fakes/zorva/fake-machine.h"

namespace zorva::test {

inline void sev_globals_reset() {
  sev_status = 0;
  mem_encrypt_mask = 0;
  sev_ghcb_protocol = 0;
  svsm_vmpl = 0;
  svsm_caa_phys = 0;
  snp_evict_after_validate = false;
  snp_cpuid_std_max = snp_cpuid_hyp_max = snp_cpuid_ext_max = 0;
  std::memset(&snp_cpuid_copy, 0, sizeof snp_cpuid_copy);
  std::memset(&sev_ghcb_page, 0, sizeof sev_ghcb_page);
  sev_ghcb = nullptr;
  snp_guest_cached = false;
}

template <class T>
uint64_t host_phys(const T *p) {
  return reinterpret_cast<uintptr_t>(p);
}

class SevTest : public FakeMachineTest {
 protected:
  FakeHypervisor hv;

  // Guest memory below 4 GiB, for what only a 32-bit address can name; every other
  // physical address is the host address itself.
  static constexpr uint64_t kLowPhys = 0x8000000;
  alignas(4096) uint8_t low[0x4000] = {};
  static inline SevTest *current = nullptr;

  void SetUp() override {
    FakeMachineTest::SetUp();
    hv.install();
    current = this;
    cpu_hooks.phys_to_ptr = [](uint64_t phys) -> volatile uint8_t * {
      if (phys >= kLowPhys && phys < kLowPhys + sizeof current->low) return current->low + (phys - kLowPhys);
      return reinterpret_cast<volatile uint8_t *>(static_cast<uintptr_t>(phys));
    };
    sev_globals_reset();
  }

  void TearDown() override {
    sev_globals_reset();
    FakeHypervisor::current = nullptr;
    FakeMachineTest::TearDown();
  }

  // The termination fn ends in, or nothing when it returns (or halts otherwise).
  static std::optional<Terminated> termination_of(const std::function<void()> &fn) {
    try {
      fn();
    } catch (const Terminated &t) {
      return t;
    }
    return std::nullopt;
  }
};

#define EXPECT_TERMINATES(expr, set_, reason_)                                        \
  do {                                                                                \
    auto t_ = termination_of([&] { expr; });                                          \
    ASSERT_TRUE(t_.has_value()) << #expr " did not terminate";                        \
    EXPECT_EQ(t_->set, uint32_t(set_));                                               \
    EXPECT_EQ(t_->reason, uint32_t(reason_));                                         \
  } while (0)

}  // namespace zorva::test
