// Decompression of the kernel image's gzip payload: the member header, then raw inflate
// (kernel/inflate) from one buffer into one buffer, with the decoder's memory from the
// boot heap.
#pragma once

#include <cstdint>

namespace zorva {

// Receives one NUL-terminated message for each decompression failure.
using decompress_error_fn = void (*)(const char *message);

// Inflates the gzip member [in, in + in_len) into [out, out + out_len), which the stream
// must fill exactly. The output may lie below the input in one buffer, as it does when
// decompressing in place, when the distance between them is at least the lead the image
// assembler proved for this payload. The boot heap must be set up. On failure calls error
// (when it returns) and returns false; the decoder's memory is released either way.
[[nodiscard]] bool payload_inflate(const uint8_t *in, uint64_t in_len, uint8_t *out, uint64_t out_len,
                                   decompress_error_fn error);

}  // namespace zorva
