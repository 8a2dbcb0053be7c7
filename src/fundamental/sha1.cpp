/*
 * Feeds bytes of any length into a SHA-1 state. sha1_process_bytes joins new input to the partial
 * block kept in the context, compresses each full 64-byte block through sha1_process_block, and
 * keeps the rest for the next call. Initial state and final padding are left to the caller.
 */
#include "fundamental/sha1.h"

#include <bit>

namespace corvane {

namespace {

inline uint32_t load_be32(const uint8_t *p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

} // namespace

void sha1_process_block(uint32_t state[5], const uint8_t block[64]) {
  uint32_t W[16];
  for (unsigned i = 0; i < 16; i++)
    W[i] = load_be32(block + 4 * i);

  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
#pragma clang loop unroll(full)
  for (unsigned i = 0; i < 80; i++) {
    uint32_t w;
    if (i < 16) {
      w = W[i];
    } else {
      // W is a ring of 16 words: i - 16 and i share a slot, so W[i & 15] holds the oldest word
      // until it is overwritten below.
      w = std::rotl(W[(i - 3) & 15] ^ W[(i - 8) & 15] ^ W[(i - 14) & 15] ^ W[i & 15], 1);
      W[i & 15] = w;
    }
    uint32_t f, k;
    if (i < 20) {
      f = d ^ (b & (c ^ d));
      k = 0x5a827999;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ed9eba1;
    } else if (i < 60) {
      f = (b & c) | (d & (b | c));
      k = 0x8f1bbcdc;
    } else {
      f = b ^ c ^ d;
      k = 0xca62c1d6;
    }
    uint32_t t = std::rotl(a, 5) + f + e + k + w;
    e = d;
    d = c;
    c = std::rotl(b, 30);
    b = a;
    a = t;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
}

void sha1_process_bytes(const void *data, size_t len, Sha1Ctx *ctx) {
  if (len == 0)
    return;
  const uint8_t *p = static_cast<const uint8_t *>(data);

  size_t j = (ctx->count[0] >> 3) & 63;
  uint32_t low = ctx->count[0] + uint32_t(len << 3);
  // A sum smaller than the old count has wrapped, so carry one into the high word.
  if (low < ctx->count[0])
    ctx->count[1]++;
  ctx->count[0] = low;
  ctx->count[1] += uint32_t(len >> 29);

  size_t i = 0;
  // With 60 bytes pending and 10 new, 4 complete the block and 6 are buffered.
  if (j + len > 63) {
    i = 64 - j;
    __builtin_memcpy(ctx->buffer + j, p, i);
    sha1_process_block(ctx->state, ctx->buffer);
    for (; i + 63 < len; i += 64)
      sha1_process_block(ctx->state, p + i);
    j = 0;
  }
  __builtin_memcpy(ctx->buffer + j, p + i, len - i);
}

} // namespace corvane
