// Inflates the image's gzip payload with the decompressor's own decoder and measures how
// far its writes run ahead of its input, which decides whether decompression in place is
// safe.
//
// In place, the output is written upward from the load address while the compressed
// payload sits higher up in the same buffer, inside the moved image. Output byte o
// overwrites payload byte o - D, where D is the distance from the load address to the
// payload's first byte. The decoder (kernel/inflate) reports, over every store it makes,
// the end of the bytes stored minus the offset of the first input byte it has not wholly
// consumed (its lead). That counts the words a match copy stores past the match's end,
// and the input it has already loaded but may read again: the bits it holds ahead are
// loaded once more by the next refill, and a stored block starts again at the first
// unconsumed byte. So D >= max_lead keeps every store below every byte still to be read.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zorva::mkzorva {

struct InflatedPayload {
  std::vector<uint8_t> output;  // what the payload inflates to
  uint64_t header_len = 0;      // gzip member header bytes before the deflate data
  uint64_t max_lead = 0;        // see above; in bytes from the member's first byte, at least 0
};

// Reads the gzip member header as the decompressor does (10 bytes, 1f 8b 08, an optional
// file name) and refuses header flags it would not interpret, then raw-inflates the rest
// with the system's zlib and again with the decompressor's decoder, which must agree.
// The output may not exceed `output_limit` bytes; the deflate stream must end. The gzip
// trailer is not checked, as the decompressor does not check it either.
[[nodiscard]] bool inflate_payload(std::span<const uint8_t> gz, uint64_t output_limit, InflatedPayload& out,
                                   std::string& error);

// Decompresses `gz` truly in place with the decompressor's decoder: one buffer, the
// member `distance` bytes above the output, as the boot lays them out. True when the
// output is exactly `expected`.
[[nodiscard]] bool inflates_in_place(std::span<const uint8_t> gz, uint64_t header_len, uint64_t distance,
                                     std::span<const uint8_t> expected);

}  // namespace zorva::mkzorva
