// The boot IDT: only the CPUID-only #VC gate before stage 2, then trap gates for page
// faults and NMIs in the 64-bit code segment, gate 29 to the full #VC handler in an
// SEV-ES guest and not present elsewhere, and the cleanup that leaves no IDT at all.
#include "kernel/boot/boot-idt.h"

#include <gtest/gtest.h>

#include <cstring>

#include "kernel/boot/cpu-seam.h"
#include "kernel/boot/sev-vc.h"
#include "kernel/boot/sev.h"

namespace zorva::test {
namespace {

class BootIdtTest : public ::testing::Test {
 protected:
  static inline idt_register loaded{};
  static inline unsigned loads = 0;

  void SetUp() override {
    std::memset(boot_idt, 0, sizeof boot_idt);
    boot_idt_desc = {sizeof boot_idt - 1, 0};
    loaded = {};
    loads = 0;
    cpu_hooks = {};
    cpu_hooks.load_idt = [](const void *d) {
      std::memcpy(&loaded, d, sizeof loaded);
      ++loads;
    };
  }
  void TearDown() override {
    cpu_hooks = {};
    sev_status = 0;
  }

  static void expect_trap_gate(unsigned vector, void (*entry)()) {
    SCOPED_TRACE(vector);
    const idt_gate &gate = boot_idt[vector];
    EXPECT_EQ(idt_gate_offset(gate), reinterpret_cast<uint64_t>(entry));
    EXPECT_EQ(+gate.selector, 0x10);
    EXPECT_EQ(+gate.attributes, 0x8f);  // present, privilege 0, 64-bit trap gate
    EXPECT_EQ(+gate.ist, 0);
    EXPECT_EQ(+gate.reserved, 0u);
  }

  static bool all_zero(const idt_gate &g) {
    static const idt_gate zero{};
    return std::memcmp(&g, &zero, sizeof g) == 0;
  }
};

TEST_F(BootIdtTest, StageOneLoadsTheTableWithTheCpuidOnlyVcGate) {
  boot_idt_stage1_load();
  EXPECT_EQ(loads, 1u);
  EXPECT_EQ(+loaded.limit, 0x1ff);
  EXPECT_EQ(+loaded.base, reinterpret_cast<uint64_t>(boot_idt));
  expect_trap_gate(VECTOR_VC, vc_stage1_entry);
  for (unsigned v = 0; v < BOOT_IDT_GATES; ++v)
    if (v != VECTOR_VC) EXPECT_TRUE(all_zero(boot_idt[v])) << v;
}

TEST_F(BootIdtTest, StageTwoInstallsThePageFaultAndNmiGatesOnly) {
  boot_idt_stage1_load();
  boot_idt_stage2_load();
  EXPECT_EQ(loads, 2u);
  EXPECT_EQ(+loaded.limit, 0x1ff);
  EXPECT_EQ(+loaded.base, reinterpret_cast<uint64_t>(boot_idt));
  const struct {
    unsigned vector;
    void (*entry)();
  } gates[] = {{VECTOR_PAGE_FAULT, page_fault_entry}, {VECTOR_NMI, boot_nmi_entry}};
  for (const auto &g : gates) expect_trap_gate(g.vector, g.entry);
  // Without SEV-ES the #VC gate is not present (not a present gate to address 0).
  EXPECT_TRUE(all_zero(boot_idt[VECTOR_VC]));
  for (unsigned v = 0; v < BOOT_IDT_GATES; ++v)
    if (v != VECTOR_PAGE_FAULT && v != VECTOR_NMI) EXPECT_TRUE(all_zero(boot_idt[v])) << v;
}

TEST_F(BootIdtTest, StageTwoGivesAnSevEsGuestTheFullVcHandler) {
  sev_status = 0x3;
  boot_idt_stage1_load();
  boot_idt_stage2_load();
  expect_trap_gate(VECTOR_VC, vc_stage2_entry);
  expect_trap_gate(VECTOR_PAGE_FAULT, page_fault_entry);
}

TEST_F(BootIdtTest, CleanupLeavesAnEmptyIdtAndNmisAreCounted) {
  boot_idt_stage2_load();
  boot_exceptions_cleanup();
  EXPECT_EQ(+loaded.limit, 0);
  EXPECT_EQ(+loaded.base, 0u);
  boot_nmi_count = 0;
  pt_regs regs{};
  boot_nmi_handler(&regs, 0);
  boot_nmi_handler(&regs, 0);
  EXPECT_EQ(boot_nmi_count, 2u);
  boot_nmi_count = 0;
}

}  // namespace
}  // namespace zorva::test
