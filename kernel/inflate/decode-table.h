// Decode tables of the deflate decoder, built from the codeword lengths of one block.
//
// One 32-bit entry per index:
//   bits 0-7    bits to consume: the codeword (or the main table's bits, for a subtable
//               link) plus the extra bits of a length or distance
//   bits 8-11   codeword length within this table (the extra bits start there), or the
//               index bits of the linked subtable
//   bits 13-15  flags below (bit 31 too: ENTRY_LITERAL, a sign test)
//   bits 16-30  literal byte, length or distance base, or the subtable's first index
// An entry with ENTRY_EXCEPTIONAL and neither ENTRY_SUBTABLE nor ENTRY_END stands for a
// code that does not exist (an incomplete code, or the symbols 286-287 and 30-31).
#pragma once

#include <cstdint>

namespace zorva {

inline constexpr uint32_t ENTRY_LITERAL = 1u << 31;
inline constexpr uint32_t ENTRY_EXCEPTIONAL = 1u << 13;
inline constexpr uint32_t ENTRY_SUBTABLE = 1u << 14;
inline constexpr uint32_t ENTRY_END = 1u << 15;

enum class CodeKind : uint8_t { precode, litlen, dist };

// Builds `table` (capacity entries) for the `nsyms` lengths at `lens` (0 = unused
// symbol). `sorted` is scratch for nsyms symbols. False when the lengths describe no
// usable code: over-subscribed, or incomplete where the format allows it only for a code
// of a single one-bit codeword (or none at all), and never for the precode.
[[nodiscard]] bool build_decode_table(uint32_t *table, unsigned capacity, unsigned table_bits, const uint8_t *lens,
                                      unsigned nsyms, CodeKind kind, uint16_t *sorted);

}  // namespace zorva
