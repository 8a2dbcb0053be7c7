// The layout the copiers of the toggle code rely on, and its relocation.
#include "kernel/boot/la57-trampoline.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace zorva;

uint32_t u32_at(const uint8_t *p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

TEST(La57Trampoline, EndsInAFarJumpWhoseOperandOffsetFollowsTheCode) {
  const uint8_t *t = la57_toggle_trampoline;
  EXPECT_EQ(t[kLa57TrampolineCodeSize] | t[kLa57TrampolineCodeSize + 1] << 8, 0x60);
  // ljmpl $0x10, $offset: opcode 0xea, the 32-bit offset, the 64-bit code selector; the
  // last instruction of the code.
  EXPECT_EQ(t[0x5f], 0xea);
  EXPECT_EQ(t[0x64] | t[0x65] << 8, 0x10);
  // Its target before relocation lies inside the code: the 64-bit tail.
  EXPECT_LT(u32_at(t + 0x60), kLa57TrampolineCodeSize);
}

TEST(La57Trampoline, RelocationAddsTheCopysAddressToTheOperandOnly) {
  for (uint32_t address : {0x9e000u, 0x7fff0000u, 0xfffff000u}) {
    SCOPED_TRACE(address);
    std::vector<uint8_t> copy(la57_toggle_trampoline, la57_toggle_trampoline + kLa57TrampolineBlockSize);
    la57_trampoline_relocate(copy.data(), address);
    EXPECT_EQ(u32_at(copy.data() + 0x60), u32_at(la57_toggle_trampoline + 0x60) + address);
    for (size_t i = 0; i < copy.size(); i++)
      if (i < 0x60 || i >= 0x64) EXPECT_EQ(copy[i], la57_toggle_trampoline[i]) << "byte " << i;
  }
}

}  // namespace
