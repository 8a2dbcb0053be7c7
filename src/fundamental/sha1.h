// SHA-1 (FIPS 180-4) block function and byte feeding. The hardware-id code does the
// initialisation and the standard padding itself, then wipes the context.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corvane {

inline constexpr size_t SHA1_DIGEST_SIZE = 20;

struct Sha1Ctx {
  uint32_t state[5];
  uint32_t count[2]; // message length in bits, low word first
  uint8_t buffer[64];
};
static_assert(sizeof(Sha1Ctx) == 92);
static_assert(offsetof(Sha1Ctx, count) == 20);
static_assert(offsetof(Sha1Ctx, buffer) == 28);

// Compresses one 64-byte block into the five state words.
void sha1_process_block(uint32_t state[5], const uint8_t block[64]);

// Adds len bytes; a null data pointer is allowed with len 0 (nothing happens).
void sha1_process_bytes(const void *data, size_t len, Sha1Ctx *ctx);

} // namespace corvane
