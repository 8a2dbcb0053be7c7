#include "kernel/inflate/decode-table.h"

namespace zorva {

namespace {

constexpr unsigned kMaxCodewordLen = 15;

// Length symbols 257-285 and distance symbols 0-29: base and extra bits.
constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

constexpr uint32_t kMissing = ENTRY_EXCEPTIONAL;

// The entry of `sym` whose codeword has `len` bits inside its table.
uint32_t symbol_entry(CodeKind kind, unsigned sym, unsigned len) {
  const uint32_t plain = (len << 8) | len;
  switch (kind) {
    case CodeKind::precode:
      return (uint32_t{sym} << 16) | plain;
    case CodeKind::litlen:
      if (sym < 256) return ENTRY_LITERAL | (uint32_t{sym} << 16) | plain;
      if (sym == 256) return ENTRY_EXCEPTIONAL | ENTRY_END | plain;
      if (sym <= 285) return (uint32_t{kLengthBase[sym - 257]} << 16) | (len << 8) | (len + kLengthExtra[sym - 257]);
      return kMissing | plain;
    case CodeKind::dist:
      if (sym < 30) return (uint32_t{kDistBase[sym]} << 16) | (len << 8) | (len + kDistExtra[sym]);
      return kMissing | plain;
  }
  return kMissing;
}

// The next codeword of `len` bits in arrival order (first bit lowest): an increment of
// the canonical codeword, done from its most significant end, which arrives first.
uint32_t next_reversed(uint32_t rev, unsigned len) {
  uint32_t bit = 1u << (len - 1);
  while (rev & bit) bit >>= 1;
  return bit ? (rev & (bit - 1)) | bit : 0;
}

}  // namespace

bool build_decode_table(uint32_t *table, unsigned capacity, unsigned table_bits, const uint8_t *lens, unsigned nsyms,
                        CodeKind kind, uint16_t *sorted) {
  unsigned count[kMaxCodewordLen + 1] = {};
  for (unsigned s = 0; s < nsyms; ++s) count[lens[s]]++;
  unsigned max_len = 0;
  for (unsigned len = 1; len <= kMaxCodewordLen; ++len)
    if (count[len]) max_len = len;

  const unsigned main_size = 1u << table_bits;
  if (main_size > capacity) return false;
  if (max_len == 0) {
    for (unsigned i = 0; i < main_size; ++i) table[i] = kMissing;
    return kind != CodeKind::precode;
  }

  // Over-subscribed codes are invalid; incomplete ones only for one one-bit codeword.
  int left = 1;
  for (unsigned len = 1; len <= kMaxCodewordLen; ++len) {
    left = (left << 1) - static_cast<int>(count[len]);
    if (left < 0) return false;
  }
  if (left > 0 && (kind == CodeKind::precode || max_len != 1)) return false;
  // A complete code writes every entry; an incomplete one leaves holes.
  if (left > 0)
    for (unsigned i = 0; i < main_size; ++i) table[i] = kMissing;

  // Symbols in canonical order: by length, then by value.
  unsigned offset[kMaxCodewordLen + 2] = {};
  for (unsigned len = 1; len <= kMaxCodewordLen; ++len) offset[len + 1] = offset[len] + count[len];
  for (unsigned s = 0; s < nsyms; ++s)
    if (lens[s]) sorted[offset[lens[s]]++] = static_cast<uint16_t>(s);
  const unsigned used = offset[kMaxCodewordLen];  // offset[] now holds each length's end

  unsigned remaining[kMaxCodewordLen + 1];
  for (unsigned len = 0; len <= kMaxCodewordLen; ++len) remaining[len] = count[len];

  const uint32_t main_mask = main_size - 1;
  uint32_t rev = 0;  // the codeword in arrival order
  unsigned next_free = main_size;
  uint32_t sub_prefix = ~0u;
  unsigned sub_start = 0, sub_bits = 0;
  for (unsigned i = 0; i < used; ++i) {
    const unsigned sym = sorted[i];
    const unsigned len = lens[sym];
    if (len <= table_bits) {
      const uint32_t e = symbol_entry(kind, sym, len);
      for (uint32_t idx = rev; idx < main_size; idx += 1u << len) table[idx] = e;
    } else {
      const uint32_t prefix = rev & main_mask;
      if (prefix != sub_prefix) {
        // A new subtable: as many index bits as the codewords behind this prefix need.
        sub_bits = len - table_bits;
        int room = 1 << sub_bits;
        while (sub_bits + table_bits < max_len) {
          room -= static_cast<int>(remaining[sub_bits + table_bits]);
          if (room <= 0) break;
          sub_bits++;
          room <<= 1;
        }
        sub_start = next_free;
        next_free += 1u << sub_bits;
        if (next_free > capacity) return false;
        table[prefix] = ENTRY_EXCEPTIONAL | ENTRY_SUBTABLE | (sub_start << 16) | (sub_bits << 8) | table_bits;
        sub_prefix = prefix;
      }
      const unsigned sub_len = len - table_bits;
      const uint32_t e = symbol_entry(kind, sym, sub_len);
      for (uint32_t idx = rev >> table_bits; idx < (1u << sub_bits); idx += 1u << sub_len) table[sub_start + idx] = e;
    }
    remaining[len]--;
    rev = next_reversed(rev, len);  // a longer codeword extends it with zero bits
  }
  return true;
}

}  // namespace zorva
