#include "kernel/boot/bitmap.h"

namespace zorva {

namespace {

constexpr uint64_t kAllOnes = ~uint64_t{0};

// Bits from bit upward within its word.
constexpr uint64_t mask_from(uint64_t bit) { return kAllOnes << (bit % 64); }

// Bits below end within the word holding bit end - 1.
constexpr uint64_t mask_below(uint64_t end) { return kAllOnes >> (-end % 64); }

// Applies op(word, mask) to the words of [start, start + len): a first partial word, whole
// words, a last partial word; one word that holds both ends gets exactly the range.
template <class Op>
void bitmap_apply(uint64_t *map, uint64_t start, uint64_t len, Op op) {
  if (!len) return;
  const uint64_t end = start + len;
  uint64_t *word = map + start / 64;
  uint64_t *last = map + (end - 1) / 64;
  uint64_t mask = mask_from(start);
  while (word < last) {
    op(*word++, mask);
    mask = kAllOnes;
  }
  op(*word, mask & mask_below(end));
}

template <bool kInvert>
uint64_t find_next(const uint64_t *map, uint64_t size, uint64_t offset) {
  if (offset >= size) return size;
  const uint64_t flip = kInvert ? kAllOnes : 0;
  uint64_t index = offset / 64;
  uint64_t word = (map[index] ^ flip) & mask_from(offset);
  while (!word) {
    if (++index * 64 >= size) return size;
    word = map[index] ^ flip;
  }
  const uint64_t found = index * 64 + uint64_t(__builtin_ctzll(word));
  return found < size ? found : size;
}

}  // namespace

void __bitmap_set(uint64_t *map, uint64_t start, uint64_t len) {
  bitmap_apply(map, start, len, [](uint64_t &w, uint64_t m) { w |= m; });
}

void __bitmap_clear(uint64_t *map, uint32_t start, uint32_t len) {
  bitmap_apply(map, start, len, [](uint64_t &w, uint64_t m) { w &= ~m; });
}

uint64_t _find_next_bit(const uint64_t *map, uint64_t size, uint64_t offset) {
  return find_next<false>(map, size, offset);
}

uint64_t _find_next_zero_bit(const uint64_t *map, uint64_t size, uint64_t offset) {
  return find_next<true>(map, size, offset);
}

}  // namespace zorva
