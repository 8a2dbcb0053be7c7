// SHA-256 streaming over the context buffer, and the choice of compression function.
#include "fundamental/sha256.h"

#include "fundamental/assert-fundamental.h"
#include "fundamental/cpuid.h"
#include "fundamental/sha256-block.h"

namespace corvane {

namespace {

Sha256Engine engine = Sha256Engine::undecided;

Sha256Engine choose_engine() {
  constexpr uint32_t leaf1_ecx_ssse3 = 1u << 9, leaf1_ecx_sse41 = 1u << 19, leaf7_ebx_sha = 1u << 29;
  if (cpuid(0, 0).eax < 7)
    return Sha256Engine::generic;
  uint32_t ecx = cpuid(1, 0).ecx;
  if (!(ecx & leaf1_ecx_ssse3) || !(ecx & leaf1_ecx_sse41))
    return Sha256Engine::generic;
  if (!(cpuid(7, 0).ebx & leaf7_ebx_sha))
    return Sha256Engine::generic;
  return Sha256Engine::sha_ni;
}

void compress(uint32_t H[8], const uint8_t *data, size_t nblocks) {
  if (sha256_engine() == Sha256Engine::sha_ni)
    sha256_blocks_sha_ni(H, data, nblocks);
  else
    sha256_blocks_generic(H, data, nblocks);
}

inline void store_be32(uint8_t *p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

} // namespace

Sha256Engine sha256_engine() {
  if (engine == Sha256Engine::undecided)
    engine = choose_engine();
  return engine;
}

void sha256_engine_reset() {
  engine = Sha256Engine::undecided;
}

void sha256_process_block(const void *buffer, size_t len, Sha256Ctx *ctx) {
  compress(ctx->H, static_cast<const uint8_t *>(buffer), len / 64);
  ctx->total += len;
}

void sha256_process_bytes(const void *buffer, size_t len, Sha256Ctx *ctx) {
  if (len == 0)
    return;
  assert_fundamental(buffer);
  const uint8_t *p = static_cast<const uint8_t *>(buffer);

  // Top up what is waiting; hash the whole blocks among it.
  if (ctx->buflen != 0) {
    size_t left = ctx->buflen;
    size_t add = sizeof ctx->buffer - left < len ? sizeof ctx->buffer - left : len;
    __builtin_memcpy(ctx->buffer + left, p, add);
    ctx->buflen += add;
    if (ctx->buflen > 64) {
      size_t whole = ctx->buflen & ~size_t(63);
      sha256_process_block(ctx->buffer, whole, ctx);
      ctx->buflen &= 63;
      __builtin_memcpy(ctx->buffer, ctx->buffer + whole, ctx->buflen);
    }
    p += add;
    len -= add;
  }

  // Whole blocks straight from the caller's memory: both compression functions read
  // any alignment, so nothing is copied.
  if (len >= 64) {
    size_t whole = len & ~size_t(63);
    sha256_process_block(p, whole, ctx);
    p += whole;
    len -= whole;
  }

  // The tail waits in the buffer; a top-up that reached exactly one block is hashed here.
  size_t left = ctx->buflen;
  __builtin_memcpy(ctx->buffer + left, p, len);
  left += len;
  if (left >= 64) {
    sha256_process_block(ctx->buffer, 64, ctx);
    left -= 64;
    __builtin_memcpy(ctx->buffer, ctx->buffer + 64, left);
  }
  ctx->buflen = uint32_t(left);
}

uint8_t *sha256_finish_ctx(Sha256Ctx *ctx, uint8_t digest[SHA256_DIGEST_SIZE]) {
  uint32_t bytes = ctx->buflen;
  ctx->total += bytes;
  // One block when the bit length still fits after the 0x80, else two.
  size_t size = bytes < 56 ? 64 : 128;
  uint64_t bits = ctx->total * 8;

  ctx->buffer[bytes] = 0x80;
  __builtin_memset(ctx->buffer + bytes + 1, 0, size - 8 - bytes - 1);
  store_be32(ctx->buffer + size - 8, uint32_t(bits >> 32));
  store_be32(ctx->buffer + size - 4, uint32_t(bits));

  compress(ctx->H, ctx->buffer, size / 64);
  for (unsigned i = 0; i < 8; i++)
    store_be32(digest + 4 * i, ctx->H[i]);
  return digest;
}

} // namespace corvane
