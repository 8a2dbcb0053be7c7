// Raw deflate decoding from one whole buffer into one whole buffer: the decoder of the
// kernel image's payload. It keeps no window of its own (matches are copied from the
// output already written) and needs only the workspace below, which the caller provides.
//
// Safety: nothing is read outside [in, in + in_len) and nothing written outside
// [out, out + out_len), whatever the input. While the decoder is away from both buffers'
// ends it stores whole 8-byte words, so a match may write up to 7 bytes beyond its own
// end (still inside the output buffer, and overwritten by the bytes that follow). All
// copies run forward: the output may lie below the input in the same buffer as long as
// every write stays below the next input byte to be consumed; inflate_raw_lead measures
// the distance that takes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zorva {

enum class InflateStatus : uint8_t {
  ok,               // the final block ended exactly at out + out_len
  input_exhausted,  // the stream needs bytes beyond in + in_len (a truncated stream)
  bad_data,         // not a valid deflate stream
  output_overflow,  // the stream produces more than out_len bytes
  output_short,     // the stream ended before filling out_len bytes
};

// Decode tables. A main table indexed by the next TABLE_BITS input bits, then subtables
// for longer codewords; the sizes are the most a canonical code can need with subtables
// sized to the codewords they hold.
inline constexpr unsigned INFLATE_LITLEN_TABLE_BITS = 11;
inline constexpr unsigned INFLATE_DIST_TABLE_BITS = 8;
inline constexpr unsigned INFLATE_PRECODE_TABLE_BITS = 7;
inline constexpr unsigned INFLATE_LITLEN_ENTRIES = 2342;
inline constexpr unsigned INFLATE_DIST_ENTRIES = 402;
inline constexpr unsigned INFLATE_PRECODE_ENTRIES = 128;
inline constexpr unsigned INFLATE_LITLEN_SYMS = 288;
inline constexpr unsigned INFLATE_DIST_SYMS = 32;

struct InflateWorkspace {
  uint32_t litlen[INFLATE_LITLEN_ENTRIES];
  uint32_t dist[INFLATE_DIST_ENTRIES];
  uint32_t precode[INFLATE_PRECODE_ENTRIES];
  uint8_t lens[INFLATE_LITLEN_SYMS + INFLATE_DIST_SYMS];
  uint16_t sorted[INFLATE_LITLEN_SYMS];
};

// Decodes the raw deflate stream at `in` into [out, out + out_len).
[[nodiscard]] InflateStatus inflate_raw(InflateWorkspace &ws, const uint8_t *in, size_t in_len, uint8_t *out,
                                        size_t out_len);

// The same decoding, which also reports `lead`: the largest amount by which the end of
// any write exceeded the offset of the first input byte not yet consumed at that moment.
// With the output at address o and the input at o + d, decoding in place is exact when
// d >= lead: every byte the decoder still reads lies above everything it has written.
[[nodiscard]] InflateStatus inflate_raw_lead(InflateWorkspace &ws, const uint8_t *in, size_t in_len, uint8_t *out,
                                             size_t out_len, int64_t &lead);

}  // namespace zorva
