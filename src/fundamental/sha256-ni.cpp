// SHA-256 compression with the x86 SHA extensions. Built with -msha -msse4.1 (this file
// only) and reached only after CPUID reported SHA, SSSE3 and SSE4.1.
//
// The instructions keep the state as two vectors, {f, e, b, a} and {h, g, d, c} (lane 0
// first); each SHA256RNDS2 does two rounds, so four message words are fed per pair.
#include "fundamental/sha256-block.h"

namespace corvane {

namespace {

using v4si = int __attribute__((vector_size(16)));
using v16qi = char __attribute__((vector_size(16)));

inline v4si load_u32x4(const void *p) {
  v4si v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}

inline void store_u32x4(void *p, v4si v) {
  __builtin_memcpy(p, &v, sizeof v);
}

// Four message words, read big-endian.
inline v4si load_be32x4(const uint8_t *p) {
  v16qi b;
  __builtin_memcpy(&b, p, sizeof b);
  b = __builtin_shufflevector(b, b, 3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
  return reinterpret_cast<v4si>(b);
}

} // namespace

void sha256_blocks_sha_ni(uint32_t H[8], const uint8_t *data, size_t nblocks) {
  const v4si abcd = load_u32x4(H), efgh = load_u32x4(H + 4);
  v4si feba = __builtin_shufflevector(abcd, efgh, 5, 4, 1, 0);
  v4si hgdc = __builtin_shufflevector(abcd, efgh, 7, 6, 3, 2);

  for (; nblocks > 0; nblocks--, data += 64) {
    const v4si feba_in = feba, hgdc_in = hgdc;
    v4si m[4]; // message words 4i .. 4i+3, reused as the schedule advances

#pragma clang loop unroll(full)
    for (unsigned i = 0; i < 16; i++) {
      if (i < 4)
        m[i] = load_be32x4(data + 16 * i);
      v4si msg = m[i % 4] + load_u32x4(&sha256_round_constants[4 * i]);
      hgdc = __builtin_ia32_sha256rnds2(hgdc, feba, msg);
      if (i >= 3 && i <= 14) {
        // Words 4(i+1) .. 4(i+1)+3 from the partial schedule started three steps earlier.
        v4si w7 = __builtin_shufflevector(m[(i + 3) % 4], m[i % 4], 1, 2, 3, 4);
        m[(i + 1) % 4] = __builtin_ia32_sha256msg2(m[(i + 1) % 4] + w7, m[i % 4]);
      }
      msg = __builtin_shufflevector(msg, msg, 2, 3, 0, 0);
      feba = __builtin_ia32_sha256rnds2(feba, hgdc, msg);
      if (i >= 1 && i <= 12)
        m[(i + 3) % 4] = __builtin_ia32_sha256msg1(m[(i + 3) % 4], m[i % 4]);
    }
    feba += feba_in;
    hgdc += hgdc_in;
  }

  store_u32x4(H, __builtin_shufflevector(feba, hgdc, 3, 2, 7, 6));
  store_u32x4(H + 4, __builtin_shufflevector(feba, hgdc, 1, 0, 5, 4));
}

} // namespace corvane
