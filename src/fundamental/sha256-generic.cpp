// Portable SHA-256 compression (FIPS 180-4, 6.2.2).
//
// The message schedule is computed four words at a time in 128-bit vectors (plain vector
// types, no instruction-set intrinsics: SSE2, which every x86-64 has, on this target),
// with the round constants already added. The rounds are scalar; their sigma functions
// are written nested (rotr(rotr(rotr(x, 14) ^ x, 5) ^ x, 6) for rotr(x, 6) ^ rotr(x, 11)
// ^ rotr(x, 25)), the same value with fewer register copies, which is what bounds a
// scalar SHA-256 on x86.
#include "fundamental/sha256-block.h"

#include <bit>

namespace corvane {

const uint32_t sha256_round_constants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

namespace {

using u32x4 = uint32_t __attribute__((vector_size(16)));

inline uint32_t load_be32(const uint8_t *p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

inline u32x4 rotr4(u32x4 x, int n) {
  return (x >> n) | (x << (32 - n));
}

inline u32x4 small_sigma1(u32x4 x) {
  return rotr4(x, 17) ^ rotr4(x, 19) ^ (x >> 10);
}

// Stores words t .. t+3 of the schedule with their round constants added.
inline void store_wk(uint32_t WK[64], unsigned t, u32x4 w) {
  u32x4 k;
  __builtin_memcpy(&k, &sha256_round_constants[t], sizeof k);
  w += k;
  __builtin_memcpy(&WK[t], &w, sizeof w);
}

// WK[t] = W[t] + K[t] for the whole block. Each step makes W[t .. t+3] from the sixteen
// words before them; W[t+2] and W[t+3] need W[t] and W[t+1] of the same step, so their
// sigma1 part is added in a second half.
inline void schedule(uint32_t WK[64], const uint8_t *data) {
  u32x4 x[4];
  for (unsigned i = 0; i < 4; i++) {
    x[i] = u32x4{load_be32(data + 16 * i), load_be32(data + 16 * i + 4), load_be32(data + 16 * i + 8),
                 load_be32(data + 16 * i + 12)};
    store_wk(WK, 4 * i, x[i]);
  }
  const u32x4 zero = {0, 0, 0, 0};
#pragma clang loop unroll(full)
  for (unsigned t = 16; t < 64; t += 4) {
    u32x4 w15 = __builtin_shufflevector(x[0], x[1], 1, 2, 3, 4);
    u32x4 w7 = __builtin_shufflevector(x[2], x[3], 1, 2, 3, 4);
    u32x4 n = x[0] + w7 + (rotr4(w15, 7) ^ rotr4(w15, 18) ^ (w15 >> 3));
    u32x4 s1 = small_sigma1(__builtin_shufflevector(x[3], x[3], 2, 3, 2, 3));
    n += __builtin_shufflevector(s1, zero, 0, 1, 4, 5);
    s1 = small_sigma1(__builtin_shufflevector(n, n, 0, 1, 0, 1));
    n += __builtin_shufflevector(zero, s1, 0, 1, 6, 7);
    x[0] = x[1];
    x[1] = x[2];
    x[2] = x[3];
    x[3] = n;
    store_wk(WK, t, n);
  }
}

// One round; the callers rotate the roles of the eight working variables instead of
// moving them. Maj(a, b, c) is b ^ ((a ^ b) & (b ^ c)), and b ^ c is the previous round's
// a ^ b, so each round hands its a ^ b on.
inline void round(uint32_t a, uint32_t b, uint32_t &d, uint32_t e, uint32_t f, uint32_t g, uint32_t &h,
                  uint32_t wk, uint32_t &ab_prev) {
  uint32_t ab = a ^ b;
  uint32_t t1 = h + std::rotr(std::rotr(std::rotr(e, 14) ^ e, 5) ^ e, 6) + (g ^ (e & (f ^ g))) + wk;
  uint32_t t2 = std::rotr(std::rotr(std::rotr(a, 9) ^ a, 11) ^ a, 2) + (b ^ (ab & ab_prev));
  ab_prev = ab;
  d += t1;
  h = t1 + t2;
}

} // namespace

void sha256_blocks_generic(uint32_t H[8], const uint8_t *data, size_t nblocks) {
  for (; nblocks > 0; nblocks--, data += 64) {
    alignas(16) uint32_t WK[64];
    schedule(WK, data);

    uint32_t a = H[0], b = H[1], c = H[2], d = H[3], e = H[4], f = H[5], g = H[6], h = H[7];
    uint32_t ab_prev = b ^ c;
#pragma clang loop unroll(full)
    for (unsigned i = 0; i < 64; i += 8) {
      round(a, b, d, e, f, g, h, WK[i + 0], ab_prev);
      round(h, a, c, d, e, f, g, WK[i + 1], ab_prev);
      round(g, h, b, c, d, e, f, WK[i + 2], ab_prev);
      round(f, g, a, b, c, d, e, WK[i + 3], ab_prev);
      round(e, f, h, a, b, c, d, WK[i + 4], ab_prev);
      round(d, e, g, h, a, b, c, WK[i + 5], ab_prev);
      round(c, d, f, g, h, a, b, WK[i + 6], ab_prev);
      round(b, c, e, f, g, h, a, WK[i + 7], ab_prev);
    }
    H[0] += a;
    H[1] += b;
    H[2] += c;
    H[3] += d;
    H[4] += e;
    H[5] += f;
    H[6] += g;
    H[7] += h;
  }
}

} // namespace corvane
