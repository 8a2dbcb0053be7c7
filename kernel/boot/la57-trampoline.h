// The 5-level paging toggle code (la57-trampoline.S) as the two boot paths copy it.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" const uint8_t la57_toggle_trampoline[] __attribute__((visibility("hidden")));

namespace zorva {

// Code bytes; the u16 after them holds the offset of the far jump's 32-bit operand.
inline constexpr size_t kLa57TrampolineCodeSize = 0x66;
// What the boot-protocol path copies: the code, the u16 and the filler after it.
inline constexpr size_t kLa57TrampolineBlockSize = 160;

inline constexpr uint64_t kCr4La57 = uint64_t{1} << 12;  // 5-level paging in force

// Flags of the one entry of a new fifth-level table that leads to the 4-level tree:
// present, writable, user, accessed, dirty.
inline constexpr uint64_t kLa57TopEntryFlags = 0x67;

// CPUID leaf 7 is there and reports LA57.
bool cpu_has_la57();

// Points the far jump of a copy of the code (at least its kLa57TrampolineCodeSize
// bytes) at the copy's own 64-bit tail: adds the copy's address to the operand.
void la57_trampoline_relocate(volatile uint8_t *copy, uint32_t copy_address);

}  // namespace zorva
