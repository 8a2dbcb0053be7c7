// The boot IDT's entry stubs, entered on the host through a fake interrupt frame
// (idt-entry-harness.S): every register comes back as it was, the stack is where the
// frame left it (error code dropped), the handler runs on a 16-byte aligned stack and
// sees the error code and the interrupted instruction pointer.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>

#include "kernel/boot/boot-idt.h"
#include "tests/unit/kernel/boot/ident-map-fixture.h"

extern "C" {
void idt_harness_raise(void (*entry)(), uint64_t regs[15], int64_t error_code);
extern uint64_t idt_harness_frame_rip, idt_harness_frame_rsp, idt_harness_rsp_after;
}

namespace zorva::test {
namespace {

constexpr int kNoErrorCode = -1;

class IdtEntryTest : public IdentMapTest {
 public:
  uint64_t regs[15];
  uint64_t expected[15];
  static inline bool handler_stack_aligned = false;
  static inline std::jmp_buf halted;

  void SetUp() override {
    IdentMapTest::SetUp();
    for (unsigned i = 0; i < 15; ++i) regs[i] = expected[i] = 0x1111111111111111ull * (i + 1) ^ 0xa5;
    handler_stack_aligned = false;
    // The page-fault handler reads CR2 first: a frame-pointer function called from it
    // shows whether the stub realigned the stack (its frame is 16-byte aligned then).
    cpu_hooks.read_cr2 = []() -> uint64_t {
      handler_stack_aligned = reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) % 16 == 0;
      return current->cr2;
    };
    cpu_hooks.halt = [] { std::longjmp(halted, 1); };
    boot_nmi_count = 0;
  }
  void TearDown() override {
    boot_nmi_count = 0;
    IdentMapTest::TearDown();
  }

  void expect_restored() {
    for (unsigned i = 0; i < 15; ++i) EXPECT_EQ(regs[i], expected[i]) << "register " << i;
    EXPECT_EQ(idt_harness_rsp_after, idt_harness_frame_rsp);
  }
};

TEST_F(IdtEntryTest, TheNmiStubCountsAndRestoresEverything) {
  idt_harness_raise(boot_nmi_entry, regs, kNoErrorCode);
  EXPECT_EQ(boot_nmi_count, 1u);
  expect_restored();
}

TEST_F(IdtEntryTest, ThePageFaultStubMapsOnAnAlignedStackAndReturns) {
  build_head_tables();
  ident_maps_init(&bp);
  cr2 = 0x1c0345678;
  idt_harness_raise(page_fault_entry, regs, 0x2);
  EXPECT_TRUE(handler_stack_aligned);
  EXPECT_EQ(leaf_of(ident_map.top, 0x1c0200000), 0x1c0200000u | 0x1e3);
  expect_restored();
}

TEST_F(IdtEntryTest, ThePageFaultStubHandsOverTheErrorCodeAndTheInterruptedIp) {
  build_head_tables();
  ident_maps_init(&bp);
  cr2 = 0x1c0345678;
  if (setjmp(halted) == 0) {
    idt_harness_raise(page_fault_entry, regs, 0x3);
    ADD_FAILURE() << "the handler returned from a protection fault";
    return;
  }
  char rip[17];
  snprintf(rip, sizeof rip, "%016llx", static_cast<unsigned long long>(idt_harness_frame_rip - kImageStart));
  EXPECT_NE(console().find("Error Code: 0000000000000003\nCR2: 0x00000001c0200000\nRIP relative to _head: 0x" +
                           std::string(rip)),
            std::string::npos)
      << console();
}

}  // namespace
}  // namespace zorva::test
