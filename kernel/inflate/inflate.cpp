// The decoder: block headers, then literals and matches. A fast loop runs while both
// buffers have room for the most one step can read or write, so it needs no bounds checks
// but the loop's own; near either end a careful loop checks every access.
//
// The bit buffer holds up to 63 bits, the next input bit lowest. Refilling loads a whole
// 8-byte word, ORs it in above the bits held and advances the input by the whole bytes
// that fitted; bits of the loaded word above the count held are correct input too (the next
// refill loads them again), so the next table look-up may see them. Near the input's end
// bytes are loaded one at a time, and once it is passed, zero bytes are counted in
// (`overread`) so that a stream's last codewords can be looked up; a stream that consumes
// any of them is truncated.
#include "kernel/inflate/inflate.h"

#include "kernel/inflate/decode-table.h"

namespace zorva {

namespace {

constexpr unsigned kFastInMargin = 16;             // two word refills per fast step
constexpr unsigned kFastOutMargin = 2 + 258 + 40;  // two literals, the longest match, its overrun
constexpr unsigned kMaxOverread = 8;               // zero bytes past the end a look-up may need

inline uint64_t load64(const uint8_t *p) {
  uint64_t v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}

inline void store64(uint8_t *p, uint64_t v) { __builtin_memcpy(p, &v, sizeof v); }

inline uint64_t low_bits(uint64_t v, unsigned n) { return v & ((uint64_t{1} << n) - 1); }

// A length or distance: the entry's base plus the extra bits behind its codeword, from the
// bit buffer as it was before the entry was consumed. The entry consumes at least one bit,
// so shifting its bits to the top and back keeps exactly them.
inline uint32_t entry_value(uint32_t entry, uint64_t saved) {
  const unsigned drop = (0u - entry) & 63;
  return (entry >> 16) + static_cast<uint32_t>(((saved << drop) >> drop) >> static_cast<uint8_t>(entry >> 8));
}

// Records, for inflate_raw_lead, how far each write ran ahead of the input consumed.
struct NoLead {
  void wrote(int64_t, int64_t) {}
};
struct MeasureLead {
  int64_t lead = INT64_MIN;
  void wrote(int64_t consumed, int64_t write_end) {
    if (write_end - consumed > lead) lead = write_end - consumed;
  }
};

struct BitReader {
  const uint8_t *next;
  const uint8_t *end;
  uint64_t buf = 0;
  // Bits held: the low 8 bits, at most 63. Consuming subtracts whole table entries, so
  // the bits above may hold anything; every reader looks at the low byte only.
  uint32_t left = 0;
  unsigned overread = 0;

  unsigned held() const { return static_cast<uint8_t>(left); }

  // At least 56 bits held afterwards. False once more zero bytes than any look-up needs
  // have been counted in: the input is certainly exhausted.
  bool refill() {
    if (end - next >= 8) {
      fast_refill();
      return true;
    }
    left = held();
    while (left <= 55) {
      if (next != end) {
        buf |= uint64_t{*next++} << left;
      } else if (++overread > kMaxOverread) {
        return false;
      }
      left += 8;
    }
    return true;
  }

  // Loads 8 bytes and keeps the whole ones that fit.
  void fast_refill() {
    buf |= load64(next) << static_cast<uint8_t>(left);
    next += 7 - ((left >> 3) & 7);
    left |= 56;
  }

  uint32_t peek(unsigned n) const { return static_cast<uint32_t>(low_bits(buf, n)); }
  // Consumes the bits a table entry names (its low byte).
  void consume(uint32_t entry) {
    buf >>= static_cast<uint8_t>(entry);
    left -= entry;
  }
  uint32_t take(unsigned n) {
    uint32_t v = peek(n);
    buf >>= n;
    left -= n;
    return v;
  }
  // Zero bytes past the input's end that were consumed, not just looked at.
  bool consumed_overread() const { return overread * 8 > held(); }
  // Offset of the first input byte not wholly consumed.
  int64_t consumed(const uint8_t *start) const { return (next - start) + overread - (held() >> 3); }
};

// The status of a failure: a stream that reached into the zero bytes past the input's end
// is truncated rather than damaged. An output overflow counts as truncation only when
// those bytes were consumed, since the look-ahead reaches past the end of every stream.
inline InflateStatus failure(const BitReader &br, InflateStatus status) {
  const bool truncated = status == InflateStatus::output_overflow ? br.consumed_overread() : br.overread != 0;
  return truncated ? InflateStatus::input_exhausted : status;
}

bool build_fixed_tables(InflateWorkspace &ws) {
  uint8_t *l = ws.lens;
  unsigned i = 0;
  for (; i < 144; ++i) l[i] = 8;
  for (; i < 256; ++i) l[i] = 9;
  for (; i < 280; ++i) l[i] = 7;
  for (; i < 288; ++i) l[i] = 8;
  for (unsigned d = 0; d < INFLATE_DIST_SYMS; ++d) l[INFLATE_LITLEN_SYMS + d] = 5;
  return build_decode_table(ws.litlen, INFLATE_LITLEN_ENTRIES, INFLATE_LITLEN_TABLE_BITS, l, INFLATE_LITLEN_SYMS,
                            CodeKind::litlen, ws.sorted) &&
         build_decode_table(ws.dist, INFLATE_DIST_ENTRIES, INFLATE_DIST_TABLE_BITS, l + INFLATE_LITLEN_SYMS,
                            INFLATE_DIST_SYMS, CodeKind::dist, ws.sorted);
}

// The code lengths of a dynamic block, read through its precode. Inlined, as is every
// user of the bit reader: the reader then lives in registers, not in memory that each
// output byte store might alias.
[[gnu::always_inline]] inline InflateStatus read_dynamic_tables(InflateWorkspace &ws, BitReader &br) {
  constexpr uint8_t kPrecodeOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  if (!br.refill()) return InflateStatus::input_exhausted;
  const unsigned nlit = br.take(5) + 257;
  const unsigned ndist = br.take(5) + 1;
  const unsigned nprecode = br.take(4) + 4;
  if (nlit > 286 || ndist > 30) return failure(br, InflateStatus::bad_data);

  uint8_t precode_lens[19] = {};
  for (unsigned i = 0; i < nprecode; ++i) {
    if (br.held() < 3 && !br.refill()) return InflateStatus::input_exhausted;
    precode_lens[kPrecodeOrder[i]] = static_cast<uint8_t>(br.take(3));
  }
  if (!build_decode_table(ws.precode, INFLATE_PRECODE_ENTRIES, INFLATE_PRECODE_TABLE_BITS, precode_lens, 19,
                          CodeKind::precode, ws.sorted))
    return failure(br, InflateStatus::bad_data);

  const unsigned total = nlit + ndist;
  for (unsigned i = 0; i < total;) {
    // A precode symbol and its repeat bits: at most 7 + 7.
    if (br.held() < 14 && !br.refill()) return InflateStatus::input_exhausted;
    const uint32_t e = ws.precode[br.peek(INFLATE_PRECODE_TABLE_BITS)];
    br.consume(e);
    const unsigned sym = e >> 16;
    if (sym < 16) {
      ws.lens[i++] = static_cast<uint8_t>(sym);
      continue;
    }
    uint8_t value = 0;
    unsigned repeat;
    if (sym == 16) {
      if (i == 0) return failure(br, InflateStatus::bad_data);
      value = ws.lens[i - 1];
      repeat = 3 + br.take(2);
    } else if (sym == 17) {
      repeat = 3 + br.take(3);
    } else {
      repeat = 11 + br.take(7);
    }
    if (repeat > total - i) return failure(br, InflateStatus::bad_data);
    while (repeat--) ws.lens[i++] = value;
  }
  if (ws.lens[256] == 0) return failure(br, InflateStatus::bad_data);  // no end-of-block code
  // The distance lengths follow the literal/length ones directly; the table builder reads
  // them from ws.lens + INFLATE_LITLEN_SYMS.
  uint8_t dist_lens[INFLATE_DIST_SYMS] = {};
  for (unsigned d = 0; d < ndist; ++d) dist_lens[d] = ws.lens[nlit + d];
  for (unsigned s = nlit; s < INFLATE_LITLEN_SYMS; ++s) ws.lens[s] = 0;
  for (unsigned d = 0; d < INFLATE_DIST_SYMS; ++d) ws.lens[INFLATE_LITLEN_SYMS + d] = dist_lens[d];
  if (!build_decode_table(ws.litlen, INFLATE_LITLEN_ENTRIES, INFLATE_LITLEN_TABLE_BITS, ws.lens, INFLATE_LITLEN_SYMS,
                          CodeKind::litlen, ws.sorted) ||
      !build_decode_table(ws.dist, INFLATE_DIST_ENTRIES, INFLATE_DIST_TABLE_BITS, ws.lens + INFLATE_LITLEN_SYMS,
                          INFLATE_DIST_SYMS, CodeKind::dist, ws.sorted))
    return failure(br, InflateStatus::bad_data);
  return InflateStatus::ok;
}

// A stored block: realign to a byte, give back the whole bytes held, copy forward.
template <class Lead>
[[gnu::always_inline]] inline InflateStatus copy_stored(BitReader &br, const uint8_t *in, uint8_t *out,
                                                        uint8_t *&out_next, uint8_t *out_end, Lead &lead) {
  br.consume(br.left & 7);
  const unsigned held = br.held() >> 3;
  if (br.overread > held) return InflateStatus::input_exhausted;
  br.next -= held - br.overread;
  br.overread = 0;
  br.buf = 0;
  br.left = 0;
  if (br.end - br.next < 4) return InflateStatus::input_exhausted;
  const unsigned len = br.next[0] | (br.next[1] << 8);
  const unsigned nlen = br.next[2] | (br.next[3] << 8);
  br.next += 4;
  if (len != (~nlen & 0xffff)) return InflateStatus::bad_data;
  if (len > static_cast<size_t>(br.end - br.next)) return InflateStatus::input_exhausted;
  if (len > static_cast<size_t>(out_end - out_next)) return InflateStatus::output_overflow;
  // Forward, so the output may sit below this input in the same buffer.
  const uint8_t *src = br.next;
  uint8_t *dst = out_next;
  size_t n = len;
  for (; n >= 8; n -= 8, src += 8, dst += 8) store64(dst, load64(src));
  for (; n; --n) *dst++ = *src++;
  br.next += len;
  out_next += len;
  lead.wrote(br.consumed(in), out_next - out);
  return InflateStatus::ok;
}

template <class Lead>
InflateStatus inflate_impl(InflateWorkspace &ws, const uint8_t *in, size_t in_len, uint8_t *out, size_t out_len,
                           Lead &lead) {
  BitReader br{in, in + in_len};
  uint8_t *out_next = out;
  uint8_t *const out_end = out + out_len;
  const uint8_t *const in_fast_end = in_len >= kFastInMargin ? in + in_len - kFastInMargin : in;
  uint8_t *const out_fast_end = out_len >= kFastOutMargin ? out_end - kFastOutMargin : out;
  constexpr uint32_t kLitMask = (1u << INFLATE_LITLEN_TABLE_BITS) - 1;
  constexpr uint32_t kDistMask = (1u << INFLATE_DIST_TABLE_BITS) - 1;

  bool final_block;
  do {
    if (!br.refill()) return InflateStatus::input_exhausted;
    final_block = br.take(1);
    const unsigned type = br.take(2);
    if (type == 0) {
      InflateStatus st = copy_stored(br, in, out, out_next, out_end, lead);
      if (st != InflateStatus::ok) return st;
      continue;
    }
    if (type == 1) {
      if (!build_fixed_tables(ws)) return InflateStatus::bad_data;
    } else if (type == 2) {
      InflateStatus st = read_dynamic_tables(ws, br);
      if (st != InflateStatus::ok) return st;
    } else {
      return failure(br, InflateStatus::bad_data);
    }

    const uint32_t *const litlen = ws.litlen;
    const uint32_t *const dist_table = ws.dist;
    for (;;) {
      uint32_t entry;
      if (br.next < in_fast_end && out_next < out_fast_end) {
        // Fast steps. Each step starts with at least 56 bits held and the entry of the
        // next codeword already looked up; it consumes up to three literals, or up to two
        // and then a match, and ends by looking up the next entry and refilling.
        br.fast_refill();
        entry = litlen[br.buf & kLitMask];
        do {
          uint64_t saved = br.buf;
          br.consume(entry);
          if (entry & ENTRY_LITERAL) {
            uint32_t lit = entry >> 16;
            entry = litlen[br.buf & kLitMask];
            saved = br.buf;
            br.consume(entry);
            *out_next++ = static_cast<uint8_t>(lit);
            lead.wrote(br.consumed(in), out_next - out);
            if (entry & ENTRY_LITERAL) {
              lit = entry >> 16;
              entry = litlen[br.buf & kLitMask];
              saved = br.buf;
              br.consume(entry);
              *out_next++ = static_cast<uint8_t>(lit);
              lead.wrote(br.consumed(in), out_next - out);
              if (entry & ENTRY_LITERAL) {
                lit = entry >> 16;
                entry = litlen[br.buf & kLitMask];
                br.fast_refill();
                *out_next++ = static_cast<uint8_t>(lit);
                lead.wrote(br.consumed(in), out_next - out);
                continue;
              }
            }
          }
          // Consumed so far: at most two literals (22 bits) and this entry (16).
          if (entry & ENTRY_EXCEPTIONAL) {
            if (entry & ENTRY_END) goto block_done;
            if (!(entry & ENTRY_SUBTABLE)) return InflateStatus::bad_data;
            entry = litlen[(entry >> 16) + br.peek((entry >> 8) & 0xf)];
            saved = br.buf;
            br.consume(entry);
            if (entry & ENTRY_LITERAL) {
              const uint32_t lit = entry >> 16;
              entry = litlen[br.buf & kLitMask];
              br.fast_refill();
              *out_next++ = static_cast<uint8_t>(lit);
              lead.wrote(br.consumed(in), out_next - out);
              continue;
            }
            if (entry & ENTRY_EXCEPTIONAL) {
              if (entry & ENTRY_END) goto block_done;
              return InflateStatus::bad_data;
            }
          }
          const uint32_t length = entry_value(entry, saved);

          // At most 42 bits are gone. A distance takes up to 21 bits from the main table
          // or 28 through a subtable, and the next look-up 11.
          entry = dist_table[br.buf & kDistMask];
          if (entry & ENTRY_EXCEPTIONAL) {
            if (!(entry & ENTRY_SUBTABLE)) return InflateStatus::bad_data;
            if (br.held() < 28 + INFLATE_LITLEN_TABLE_BITS) br.fast_refill();
            br.consume(entry);
            entry = dist_table[(entry >> 16) + br.peek((entry >> 8) & 0xf)];
            if (entry & ENTRY_EXCEPTIONAL) return InflateStatus::bad_data;
          } else if (br.held() < 21 + INFLATE_LITLEN_TABLE_BITS) {
            br.fast_refill();
          }
          saved = br.buf;
          br.consume(entry);
          const uint32_t distance = entry_value(entry, saved);
          if (distance > static_cast<size_t>(out_next - out)) return InflateStatus::bad_data;

          uint8_t *dst = out_next;
          const uint8_t *src = dst - distance;
          out_next += length;
          entry = litlen[br.buf & kLitMask];
          br.fast_refill();

          // Whole words, forward: five unconditionally (most matches are shorter than
          // 40 bytes), then five at a time. The last word may reach 39 bytes past the
          // match, inside the fast loop's output margin.
          if (distance >= 8) {
            store64(dst, load64(src));
            store64(dst + 8, load64(src + 8));
            store64(dst + 16, load64(src + 16));
            store64(dst + 24, load64(src + 24));
            store64(dst + 32, load64(src + 32));
            src += 40;
            dst += 40;
            while (dst < out_next) {
              store64(dst, load64(src));
              store64(dst + 8, load64(src + 8));
              store64(dst + 16, load64(src + 16));
              store64(dst + 24, load64(src + 24));
              store64(dst + 32, load64(src + 32));
              src += 40;
              dst += 40;
            }
            lead.wrote(br.consumed(in), dst - out);
          } else if (distance == 1) {
            const uint64_t v = 0x0101010101010101ull * *src;
            store64(dst, v);
            store64(dst + 8, v);
            store64(dst + 16, v);
            store64(dst + 24, v);
            dst += 32;
            while (dst < out_next) {
              store64(dst, v);
              store64(dst + 8, v);
              store64(dst + 16, v);
              store64(dst + 24, v);
              dst += 32;
            }
            lead.wrote(br.consumed(in), dst - out);
          } else {
            // Each word repeats the pattern; stepping by the distance keeps it whole.
            do {
              store64(dst, load64(src));
              src += distance;
              dst += distance;
            } while (dst < out_next);
            lead.wrote(br.consumed(in), dst - distance + 8 - out);
          }
        } while (br.next < in_fast_end && out_next < out_fast_end);
        // The entry looked up ahead is dropped: the careful step looks it up again.
        continue;
      }

      // Careful step, near either buffer's end.
      if (!br.refill()) return InflateStatus::input_exhausted;
      entry = litlen[br.buf & kLitMask];
      if (entry & ENTRY_SUBTABLE) {
        br.consume(entry);
        entry = litlen[(entry >> 16) + br.peek((entry >> 8) & 0xf)];
      }
      if (entry & ENTRY_LITERAL) {
        if (out_next == out_end) return failure(br, InflateStatus::output_overflow);
        br.consume(entry);
        *out_next++ = static_cast<uint8_t>(entry >> 16);
        lead.wrote(br.consumed(in), out_next - out);
        continue;
      }
      if (entry & ENTRY_EXCEPTIONAL) {
        if (!(entry & ENTRY_END)) return failure(br, InflateStatus::bad_data);
        br.consume(entry);
        goto block_done;
      }
      uint64_t saved = br.buf;
      br.consume(entry);
      const uint32_t length = entry_value(entry, saved);
      entry = dist_table[br.buf & kDistMask];
      if (entry & ENTRY_SUBTABLE) {
        br.consume(entry);
        entry = dist_table[(entry >> 16) + br.peek((entry >> 8) & 0xf)];
      }
      if (entry & ENTRY_EXCEPTIONAL) return failure(br, InflateStatus::bad_data);
      saved = br.buf;
      br.consume(entry);
      const uint32_t distance = entry_value(entry, saved);
      if (distance > static_cast<size_t>(out_next - out)) return failure(br, InflateStatus::bad_data);
      if (length > static_cast<size_t>(out_end - out_next)) return failure(br, InflateStatus::output_overflow);
      const uint8_t *src = out_next - distance;
      for (uint32_t k = 0; k < length; ++k) out_next[k] = src[k];
      out_next += length;
      lead.wrote(br.consumed(in), out_next - out);
    }
  block_done:;
  } while (!final_block);

  if (br.consumed_overread()) return InflateStatus::input_exhausted;
  return out_next == out_end ? InflateStatus::ok : InflateStatus::output_short;
}

}  // namespace

InflateStatus inflate_raw(InflateWorkspace &ws, const uint8_t *in, size_t in_len, uint8_t *out, size_t out_len) {
  NoLead lead;
  return inflate_impl(ws, in, in_len, out, out_len, lead);
}

InflateStatus inflate_raw_lead(InflateWorkspace &ws, const uint8_t *in, size_t in_len, uint8_t *out, size_t out_len,
                               int64_t &lead) {
  MeasureLead measure;
  InflateStatus st = inflate_impl(ws, in, in_len, out, out_len, measure);
  lead = measure.lead;
  return st;
}

}  // namespace zorva
