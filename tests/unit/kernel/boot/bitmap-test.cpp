// The bitmap routines against a plain array of bits, over random ranges.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "kernel/boot/bitmap.h"

namespace zorva::test {
namespace {

// A plain reference that keeps one bool per bit and looks at one bit at a time, so its answers
// cannot depend on word boundaries or masks. The random test applies each change to both this and
// the packed words, then compares the contents and both searches.
struct Model {
  std::vector<bool> bits;

  uint64_t next(uint64_t size, uint64_t offset, bool value) const {
    // An offset at or past size skips the loop and gives size: size 10 with offset 12 returns 10.
    for (uint64_t i = offset; i < size; ++i)
      if (bits[i] == value) return i;
    return size;
  }
  bool matches(const std::vector<uint64_t> &words) const {
    // Bit i is bit i % 64 of word i / 64, so bit 69 is bit 5 of word 1.
    for (size_t i = 0; i < bits.size(); ++i)
      if (bool(words[i / 64] >> (i % 64) & 1) != bits[i]) return false;
    return true;
  }
};

TEST(Bitmap, SetClearAndSearchAgreeWithABitArray) {
  // The fixed seed makes a failing round repeat on the next run.
  std::mt19937_64 rng(17);
  for (unsigned words : {1u, 2u, 3u, 7u}) {
    const uint64_t nbits = words * 64;
    std::vector<uint64_t> map(words);  // exactly the words: ASan sees any access beyond
    Model model{std::vector<bool>(nbits)};
    for (int round = 0; round < 3000; ++round) {
      const uint64_t start = rng() % nbits;
      // len runs from 0 to nbits - start, so empty ranges and ranges reaching the last bit both
      // occur, but none goes past it.
      const uint64_t len = rng() % (nbits - start + 1);
      if (rng() & 1) {
        __bitmap_set(map.data(), start, len);
        for (uint64_t i = start; i < start + len; ++i) model.bits[i] = true;
      } else {
        __bitmap_clear(map.data(), uint32_t(start), uint32_t(len));
        for (uint64_t i = start; i < start + len; ++i) model.bits[i] = false;
      }
      // The whole map is compared, which also catches a change outside the range. Contents carry
      // over between rounds, so later ranges meet mixed words.
      ASSERT_TRUE(model.matches(map)) << "words " << words << " start " << start << " len " << len;

      const uint64_t size = rng() % (nbits + 1);
      // Up to nbits + 1, so the offset can lie beyond both size and the map.
      const uint64_t offset = rng() % (nbits + 2);
      ASSERT_EQ(_find_next_bit(map.data(), size, offset), model.next(size, offset, true))
          << "size " << size << " offset " << offset;
      ASSERT_EQ(_find_next_zero_bit(map.data(), size, offset), model.next(size, offset, false))
          << "size " << size << " offset " << offset;
    }
  }
}

TEST(Bitmap, EdgesOfWordsAndSizes) {
  std::vector<uint64_t> map(2, 0);
  __bitmap_set(map.data(), 69, 1);
  EXPECT_EQ(_find_next_bit(map.data(), 70, 0), 69u);
  EXPECT_EQ(_find_next_bit(map.data(), 70, 70), 70u) << "offset equal to size";
  EXPECT_EQ(_find_next_bit(map.data(), 69, 0), 69u) << "bit 69 lies at the size";
  map[1] = 0;
  EXPECT_EQ(_find_next_bit(map.data(), 70, 0), 70u) << "not 128";
  map[1] = ~uint64_t{0} >> 58;  // bits 64-69 set, the rest of the word clear
  map[0] = ~uint64_t{0};
  EXPECT_EQ(_find_next_zero_bit(map.data(), 70, 3), 70u) << "the clear bit 70 lies at the size";

  // Across a word boundary, and wholly inside one word (only that range goes).
  map = {~uint64_t{0}, ~uint64_t{0}};
  // Bits 60 to 69 are the top four of word 0 and the low six of word 1, hence the shifts by 4 and
  // 6.
  __bitmap_clear(map.data(), 60, 10);
  EXPECT_EQ(map[0], ~uint64_t{0} >> 4);
  EXPECT_EQ(map[1], ~uint64_t{0} << 6);
  map = {~uint64_t{0}, ~uint64_t{0}};
  __bitmap_clear(map.data(), 3, 5);
  EXPECT_EQ(map[0], ~uint64_t{0xf8});
  EXPECT_EQ(map[1], ~uint64_t{0});
  __bitmap_clear(map.data(), 64, 0);
  EXPECT_EQ(map[1], ~uint64_t{0}) << "a zero length clears nothing";
}

}  // namespace
}  // namespace zorva::test
