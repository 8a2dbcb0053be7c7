#include "kernel/inflate/decode-table.h"

#include "kernel/inflate/inflate.h"

namespace zorva {

namespace {

constexpr unsigned kMaxCodewordLen = 15;

// Length symbols 257-285 and distance symbols 0-29: base and extra bits.
constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                    33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

constexpr uint32_t kMissing = ENTRY_EXCEPTIONAL;

// What each symbol decodes to, without its codeword: flags, value and extra-bit count
// (low byte). A table entry adds the codeword length to the low byte and to bits 8-11.
struct SymbolResults {
  uint32_t litlen[INFLATE_LITLEN_SYMS];
  uint32_t dist[INFLATE_DIST_SYMS];
  uint32_t precode[19];
  constexpr SymbolResults() : litlen(), dist(), precode() {
    for (unsigned s = 0; s < 256; ++s) litlen[s] = ENTRY_LITERAL | (s << 16);
    litlen[256] = ENTRY_EXCEPTIONAL | ENTRY_END;
    for (unsigned s = 257; s <= 285; ++s) litlen[s] = (uint32_t{kLengthBase[s - 257]} << 16) | kLengthExtra[s - 257];
    litlen[286] = litlen[287] = kMissing;
    for (unsigned s = 0; s < 30; ++s) dist[s] = (uint32_t{kDistBase[s]} << 16) | kDistExtra[s];
    dist[30] = dist[31] = kMissing;
    for (unsigned s = 0; s < 19; ++s) precode[s] = s << 16;
  }
};
constexpr SymbolResults kResults;

const uint32_t *results_of(CodeKind kind) {
  switch (kind) {
    case CodeKind::precode:
      return kResults.precode;
    case CodeKind::litlen:
      return kResults.litlen;
    case CodeKind::dist:
      return kResults.dist;
  }
  return kResults.precode;
}

// The entry of a symbol whose codeword has `len` bits inside its table.
inline uint32_t symbol_entry(uint32_t result, unsigned len) { return result + (len << 8) + len; }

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

  // Codewords that fit the main table are stored once, at their bits' value, in the
  // table's first 2^len entries; doubling that part before each longer length (and at the
  // end) copies every entry to all indices whose low bits are its codeword.
  const uint32_t *const results = results_of(kind);
  unsigned filled_bits = 0;
  auto double_up_to = [&](unsigned bits) {
    for (; filled_bits < bits; ++filled_bits) {
      const unsigned half = 1u << filled_bits;
      if (half < 2) {
        table[1] = table[0];
        continue;
      }
      // Two entries a word.
      for (unsigned k = 0; k < half; k += 2) {
        uint64_t pair;
        __builtin_memcpy(&pair, table + k, sizeof pair);
        __builtin_memcpy(table + half + k, &pair, sizeof pair);
      }
    }
  };

  const uint32_t main_mask = main_size - 1;
  uint32_t rev = 0;  // the codeword in arrival order
  unsigned next_free = main_size;
  uint32_t sub_prefix = ~0u;
  unsigned sub_start = 0, sub_bits = 0;
  for (unsigned i = 0; i < used; ++i) {
    const unsigned sym = sorted[i];
    const unsigned len = lens[sym];
    if (len <= table_bits) {
      double_up_to(len);
      table[rev] = symbol_entry(results[sym], len);
    } else {
      double_up_to(table_bits);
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
      const uint32_t e = symbol_entry(results[sym], sub_len);
      for (uint32_t idx = rev >> table_bits; idx < (1u << sub_bits); idx += 1u << sub_len) table[sub_start + idx] = e;
    }
    remaining[len]--;
    rev = next_reversed(rev, len);  // a longer codeword extends it with zero bits
  }
  double_up_to(table_bits);
  return true;
}

}  // namespace zorva
