// The two SHA-256 compression functions behind sha256_process_block. Both take any
// input address and hash nblocks consecutive 64-byte blocks into H.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corvane {

void sha256_blocks_generic(uint32_t H[8], const uint8_t *data, size_t nblocks);

// Uses SHA, SSSE3 and SSE4.1 instructions: call only when CPUID reports all three.
void sha256_blocks_sha_ni(uint32_t H[8], const uint8_t *data, size_t nblocks);

extern const uint32_t sha256_round_constants[64];

} // namespace corvane
