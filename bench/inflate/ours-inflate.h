// Raw inflate through our freestanding build of zlib (kernel/zlib), allocating from a
// 64 KiB bump arena as the boot heap does. Kept apart from the system's zlib header.
#pragma once

#include <cstddef>
#include <cstdint>

// Inflates the raw deflate data [in, in + in_len) into [out, out + out_len); the bytes
// written, or -1 on any failure.
long ours_raw_inflate(const uint8_t *in, size_t in_len, uint8_t *out, size_t out_len);
