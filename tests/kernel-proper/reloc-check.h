// Relocation self-check: every slot of the tables in reloc-slots.S must hold its
// link-time value moved by one delta, the run-time virtual base minus the link base.
#pragma once

#include <cstdint>

namespace kp {

inline constexpr uint64_t kLinkVirt = 0xffffffff81000000;
inline constexpr uint64_t kMapOffset = 0xffffffff80000000;

inline constexpr uint32_t kRelocAbs64 = 1;   // R_X86_64_64
inline constexpr uint32_t kRelocAbs32 = 10;  // R_X86_64_32: an offset into the kernel window
inline constexpr uint32_t kRelocAbs32S = 11; // R_X86_64_32S

// What a slot of the given kind must hold once `delta` has been applied to a slot
// whose link-time target is `link` (32-bit kinds: the value zero-extended).
constexpr uint64_t expected_slot(uint32_t kind, uint64_t link, uint64_t delta) {
  switch (kind) {
    case kRelocAbs64:
      return link + delta;
    case kRelocAbs32S:
      return static_cast<uint32_t>(link + delta);
    default:
      return static_cast<uint32_t>(link - kMapOffset + delta);
  }
}

struct RelocMismatch {
  uint32_t kind;
  uint32_t index;
  uint64_t value;
};

struct RelocCheck {
  uint64_t delta = 0;
  uint32_t checked = 0;
  uint32_t bad = 0;
  RelocMismatch mismatches[8] = {};  // the first ones found
};

// Reads the tables RIP-relative only, so it is safe to run with wrong relocations.
RelocCheck check_relocations(uint64_t virt_base);

}  // namespace kp
