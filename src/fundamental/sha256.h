// SHA-256 (FIPS 180-4), streaming: init, feed any number of pieces, finish.
// Contexts live on their users' stacks; one that saw secret input is wiped with
// explicit_bzero_safe (fundamental/memory-util.h) right after finishing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corvane {

inline constexpr size_t SHA256_DIGEST_SIZE = 32;

struct Sha256Ctx {
  uint32_t H[8];      // running hash state
  uint64_t total;     // bytes handed to the block function
  uint32_t buflen;    // bytes waiting in buffer, below 64 between calls
  alignas(8) uint8_t buffer[128]; // two blocks: room for the final padding and bit length
};
static_assert(sizeof(Sha256Ctx) == 176);
static_assert(offsetof(Sha256Ctx, total) == 32);
static_assert(offsetof(Sha256Ctx, buflen) == 40);
static_assert(offsetof(Sha256Ctx, buffer) == 48);

inline void sha256_init_ctx(Sha256Ctx *ctx) {
  ctx->H[0] = 0x6a09e667;
  ctx->H[1] = 0xbb67ae85;
  ctx->H[2] = 0x3c6ef372;
  ctx->H[3] = 0xa54ff53a;
  ctx->H[4] = 0x510e527f;
  ctx->H[5] = 0x9b05688c;
  ctx->H[6] = 0x1f83d9ab;
  ctx->H[7] = 0x5be0cd19;
  ctx->total = 0;
  ctx->buflen = 0;
}

// Adds len bytes to the hash. A null buffer is allowed only with len 0 (then nothing happens).
void sha256_process_bytes(const void *buffer, size_t len, Sha256Ctx *ctx);

// Compresses len / 64 whole blocks into H and adds len to total; len is a multiple of 64.
void sha256_process_block(const void *buffer, size_t len, Sha256Ctx *ctx);

// Pads, hashes the rest and writes the 32-byte digest; returns digest. Does not clear ctx.
uint8_t *sha256_finish_ctx(Sha256Ctx *ctx, uint8_t digest[SHA256_DIGEST_SIZE]);

// The compression function in use: the SHA extensions when CPUID reports them
// (with SSSE3 and SSE4.1), else the portable one. Chosen once, on first use.
enum class Sha256Engine : uint8_t { undecided, generic, sha_ni };
Sha256Engine sha256_engine();

// Forgets the choice, so the next block is dispatched by CPUID again (after a test
// replaced CPUID with cpuid_set_override).
void sha256_engine_reset();

} // namespace corvane
