// The payload decoder against the system's zlib: the same bytes for every block type and
// the format's extremes, errors for truncated, damaged and wrongly sized streams, and the
// lead that makes decoding in place exact.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/inflate/inflate.h"
#include "tests/support/gzip.h"

namespace zorva {
namespace {

using Bytes = std::vector<uint8_t>;
using support::raw_deflate;

// What the system's zlib makes of a stream, or nothing when it refuses it.
bool zlib_inflate(const Bytes &stream, Bytes &out) {
  z_stream s{};
  if (inflateInit2(&s, -15) != Z_OK) return false;
  out.assign(4 << 20, 0);
  s.next_in = const_cast<Bytef *>(stream.data());
  s.avail_in = static_cast<uInt>(stream.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&s, Z_FINISH);
  out.resize(s.total_out);
  inflateEnd(&s);
  return rc == Z_STREAM_END;
}

// Decodes into a heap block of exactly out_len bytes from one of exactly the stream's
// size, so the sanitizer sees any access outside either.
InflateStatus ours(const Bytes &stream, size_t out_len, Bytes *out = nullptr) {
  auto ws = std::make_unique<InflateWorkspace>();
  auto in = std::make_unique<uint8_t[]>(stream.size());
  if (!stream.empty()) std::memcpy(in.get(), stream.data(), stream.size());
  auto o = std::make_unique<uint8_t[]>(out_len);
  const InflateStatus st = inflate_raw(*ws, in.get(), stream.size(), o.get(), out_len);
  if (out) out->assign(o.get(), o.get() + out_len);
  return st;
}

Bytes random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes v(n);
  for (auto &b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// Text-like data with repeats at every distance up to the window's end.
Bytes repetitive(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes v;
  while (v.size() < n) {
    if (v.size() > 300 && rng() % 3) {
      const size_t dist = 1 + rng() % std::min<size_t>(v.size(), 32768);
      const size_t len = 3 + rng() % 256;
      for (size_t k = 0; k < len; ++k) v.push_back(v[v.size() - dist]);
    } else {
      v.push_back(static_cast<uint8_t>("etaoin shrdlu\n"[rng() % 14]));
    }
  }
  v.resize(n);
  return v;
}

// A hand-made fixed-Huffman stream: 'a', then one match of `length` at `distance` after
// `distance` literals (distance <= 4 here), bit by bit.
struct BitWriter {
  Bytes out;
  unsigned bits = 0;
  void put(uint32_t v, unsigned n) {
    for (unsigned i = 0; i < n; ++i, ++bits) {
      if (bits % 8 == 0) out.push_back(0);
      out.back() |= ((v >> i) & 1) << (bits % 8);
    }
  }
  // Huffman codes go most significant bit first.
  void code(uint32_t c, unsigned n) {
    for (unsigned i = n; i-- > 0;) put((c >> i) & 1, 1);
  }
};

struct Case {
  const char *name;
  Bytes data;
  int level;
  int strategy;
};

TEST(Inflate, AgreesWithZlibOnEveryKindOfBlock) {
  Bytes long_run(100000, 'x');
  Bytes far;  // a match that reaches back exactly 32768 bytes
  {
    Bytes r = random_bytes(32768, 5);
    far = r;
    far.insert(far.end(), r.begin(), r.begin() + 258);
  }
  const Case cases[] = {
      {"empty", {}, 9, Z_DEFAULT_STRATEGY},
      {"one byte", {'q'}, 9, Z_DEFAULT_STRATEGY},
      {"stored blocks", random_bytes(200000, 1), 0, Z_DEFAULT_STRATEGY},
      {"fixed Huffman", repetitive(50000, 2), 9, Z_FIXED},
      {"Huffman only", repetitive(70000, 3), 9, Z_HUFFMAN_ONLY},
      {"run-length", repetitive(70000, 4), 9, Z_RLE},
      {"distance 1, length 258", long_run, 9, Z_DEFAULT_STRATEGY},
      {"distance 32768", far, 9, Z_DEFAULT_STRATEGY},
      {"random, level 1", random_bytes(300000, 6), 1, Z_DEFAULT_STRATEGY},
      {"random, level 6", random_bytes(300000, 7), 6, Z_DEFAULT_STRATEGY},
      {"text, level 1", repetitive(1 << 20, 8), 1, Z_DEFAULT_STRATEGY},
      {"text, level 6", repetitive(1 << 20, 9), 6, Z_DEFAULT_STRATEGY},
      {"text, level 9", repetitive(1 << 20, 10), 9, Z_DEFAULT_STRATEGY},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes stream = raw_deflate(c.data, c.level, c.strategy);
    Bytes reference;
    ASSERT_TRUE(zlib_inflate(stream, reference));
    ASSERT_EQ(reference, c.data);
    Bytes out;
    // The stream ends exactly at the input buffer's end.
    EXPECT_EQ(ours(stream, c.data.size(), &out), InflateStatus::ok);
    EXPECT_EQ(out, reference);
  }
}

TEST(Inflate, ShortestAndLongestMatchesAtTheClosestDistances) {
  // Fixed-Huffman codes: literal 'a' = 0x30 + 'a' in 8 bits; lengths 3 and 258 are the
  // symbols 257 (7 bits, 0000001) and 285 (8 bits, 11000101); distances 1 and 2 are
  // codes 0 and 1 (5 bits).
  struct MatchCase {
    const char *name;
    unsigned literals;
    uint32_t len_code, len_bits, length;
    uint32_t dist_code;
  } cases[] = {
      {"length 3, distance 1", 1, 0x01, 7, 3, 0},
      {"length 258, distance 1", 1, 0xc5, 8, 258, 0},
      {"length 3, distance 2", 2, 0x01, 7, 3, 1},
      {"length 258, distance 2", 2, 0xc5, 8, 258, 1},
  };
  for (const MatchCase &c : cases) {
    SCOPED_TRACE(c.name);
    BitWriter w;
    w.put(1, 1);  // final
    w.put(1, 2);  // fixed Huffman
    Bytes expected;
    for (unsigned i = 0; i < c.literals; ++i) {
      w.code(0x30 + 'a' + i, 8);
      expected.push_back(static_cast<uint8_t>('a' + i));
    }
    w.code(c.len_code, c.len_bits);
    w.code(c.dist_code, 5);
    for (uint32_t k = 0; k < c.length; ++k) expected.push_back(expected[expected.size() - (c.dist_code + 1)]);
    w.code(0, 7);  // end of block
    Bytes reference, out;
    ASSERT_TRUE(zlib_inflate(w.out, reference));
    ASSERT_EQ(reference, expected);
    EXPECT_EQ(ours(w.out, expected.size(), &out), InflateStatus::ok);
    EXPECT_EQ(out, expected);
  }
}

TEST(Inflate, EveryTruncationIsAnError) {
  for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED}) {
    for (int level : {0, 9}) {
      const Bytes data = repetitive(3000, 11 + level);
      const Bytes stream = raw_deflate(data, level, strategy);
      for (size_t cut = 0; cut < stream.size(); ++cut) {
        const Bytes part(stream.begin(), stream.begin() + cut);
        EXPECT_EQ(ours(part, data.size()), InflateStatus::input_exhausted)
            << "level " << level << ", strategy " << strategy << ", " << cut << " of " << stream.size() << " bytes";
      }
    }
  }
}

TEST(Inflate, WrongOutputSizesAndDamagedStreamsAreErrors) {
  const Bytes data = repetitive(20000, 12);
  const Bytes stream = raw_deflate(data, 9);
  EXPECT_EQ(ours(stream, data.size() - 1), InflateStatus::output_overflow);
  EXPECT_EQ(ours(stream, data.size() + 1), InflateStatus::output_short);
  EXPECT_EQ(ours(stream, 0), InflateStatus::output_overflow);

  const Bytes stored = raw_deflate(random_bytes(1000, 13), 0);
  auto with = [](Bytes b, size_t at, uint8_t v) {
    b[at] = v;
    return b;
  };
  struct Damage {
    const char *name;
    Bytes stream;
    size_t out_len;
  } cases[] = {
      {"reserved block type 3", Bytes{0x07, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 10},
      {"stored length and its complement disagree", with(stored, 3, stored[3] ^ 1), 1000},
      // A dynamic block whose 19 precode lengths are all 1.
      {"over-subscribed precode", [] {
         BitWriter w;
         w.put(1, 1), w.put(2, 2), w.put(0, 5), w.put(0, 5), w.put(15, 4);
         for (int i = 0; i < 19; ++i) w.put(1, 3);
         w.put(0, 16);
         return w.out;
       }(), 10},
      // A dynamic block without a code for the end of the block: precode lengths 2 for
      // the symbols 16, 17, 18 and 0, then 257 + 1 zero lengths (two runs of 138 zeros
      // are too many; one of 138, one of 120).
      {"no end-of-block code", [] {
         BitWriter w;
         w.put(1, 1), w.put(2, 2), w.put(0, 5), w.put(0, 5), w.put(0, 4);
         for (int i = 0; i < 4; ++i) w.put(2, 3);
         // Canonical codes of length 2 in symbol order 0, 16, 17, 18: 00, 01, 10, 11.
         w.code(3, 2), w.put(138 - 11, 7);
         w.code(3, 2), w.put(120 - 11, 7);
         w.put(0, 16);
         return w.out;
       }(), 10},
      // Fixed Huffman: 'a', then a match at distance 2 with one byte written.
      {"distance beyond the output", [] {
         BitWriter w;
         w.put(1, 1), w.put(1, 2), w.code(0x30 + 'a', 8), w.code(0x01, 7), w.code(1, 5), w.code(0, 7);
         return w.out;
       }(), 4},
      // Fixed Huffman: distance code 30 does not exist.
      {"distance code 30", [] {
         BitWriter w;
         w.put(1, 1), w.put(1, 2), w.code(0x30 + 'a', 8), w.code(0x01, 7), w.code(30, 5), w.code(0, 7);
         return w.out;
       }(), 4},
  };
  for (const Damage &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes reference;
    EXPECT_FALSE(zlib_inflate(c.stream, reference));
    const InflateStatus st = ours(c.stream, c.out_len);
    EXPECT_TRUE(st == InflateStatus::bad_data || st == InflateStatus::input_exhausted) << int(st);
  }
}

// Decoding in place: one buffer, the stream `distance` bytes above the output.
bool in_place(const Bytes &stream, const Bytes &expected, uint64_t distance) {
  Bytes buffer(std::max<uint64_t>(distance + stream.size(), expected.size()));
  std::memcpy(buffer.data() + distance, stream.data(), stream.size());
  auto ws = std::make_unique<InflateWorkspace>();
  return inflate_raw(*ws, buffer.data() + distance, stream.size(), buffer.data(), expected.size()) ==
             InflateStatus::ok &&
         std::equal(expected.begin(), expected.end(), buffer.begin());
}

TEST(Inflate, TheLeadMakesDecodingInPlaceExact) {
  const Case cases[] = {
      {"zeros", Bytes(3 << 20, 0), 9, Z_DEFAULT_STRATEGY},
      {"text", repetitive(2 << 20, 14), 9, Z_DEFAULT_STRATEGY},
      {"stored", random_bytes(1 << 20, 15), 0, Z_DEFAULT_STRATEGY},
      {"fixed", repetitive(1 << 20, 16), 6, Z_FIXED},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes stream = raw_deflate(c.data, c.level, c.strategy);
    auto ws = std::make_unique<InflateWorkspace>();
    Bytes out(c.data.size());
    int64_t lead = 0;
    ASSERT_EQ(inflate_raw_lead(*ws, stream.data(), stream.size(), out.data(), out.size(), lead), InflateStatus::ok);
    EXPECT_EQ(out, c.data);
    // Every write reaches at least the output produced so far, and the input is never
    // all consumed before the last one.
    EXPECT_GE(lead, int64_t(c.data.size()) - int64_t(stream.size()));
    const uint64_t distance = lead > 0 ? uint64_t(lead) : 0;
    EXPECT_TRUE(in_place(stream, c.data, distance));
  }
  // Far too close, the output overwrites input not yet read.
  const Bytes zeros(1 << 20, 0);
  const Bytes stream = raw_deflate(zeros, 9);
  EXPECT_FALSE(in_place(stream, zeros, stream.size() / 4));
}

}  // namespace
}  // namespace zorva
