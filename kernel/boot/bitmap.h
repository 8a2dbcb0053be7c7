// Bitmaps of 64-bit words: bit n lives in word n / 64 at bit position n mod 64. The
// routines read and write whole words, so a bitmap is always allocated as whole words.
#pragma once

#include <cstdint>

namespace zorva {

// Sets bits [start, start + len).
void __bitmap_set(uint64_t *map, uint64_t start, uint64_t len);

// Clears bits [start, start + len); a zero len clears nothing.
void __bitmap_clear(uint64_t *map, uint32_t start, uint32_t len);

// The first set bit at or after offset and below size; size when there is none (also for
// an offset at or beyond size). Words from offset / 64 up to the one holding bit
// size - 1 are read.
uint64_t _find_next_bit(const uint64_t *map, uint64_t size, uint64_t offset);

// The same for a clear bit.
uint64_t _find_next_zero_bit(const uint64_t *map, uint64_t size, uint64_t offset);

}  // namespace zorva
