// Inflates the image's gzip payload the way the decompressor does and measures how far
// the output runs ahead of the input, which decides whether decompression in place is safe.
//
// In place, the output is written upward from the load address while the compressed
// payload sits higher up in the same buffer, inside the moved image. Output byte o
// overwrites payload byte o - D, where D is the distance from the load address to the
// payload's first byte; that is harmless once the inflater has read that payload byte.
// The proof inflates in small output steps and records, for every step, the output end
// after the step minus the input position before it (`max_lead`): any D >= max_lead keeps
// every write behind the read position, since within a step reads only advance.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zorva::mkzorva {

struct InflatedPayload {
  std::vector<uint8_t> output;  // what the payload inflates to
  uint64_t header_len = 0;      // gzip member header bytes before the deflate data
  uint64_t max_lead = 0;        // see above; in bytes from the member's first byte
};

// Reads the gzip member header as the decompressor does (10 bytes, 1f 8b 08, an optional
// file name) and refuses header flags it would not interpret, then raw-inflates the rest.
// The output may not exceed `output_limit` bytes; the deflate stream must end. The gzip
// trailer is not checked, as the decompressor does not check it either.
[[nodiscard]] bool inflate_payload(std::span<const uint8_t> gz, uint64_t output_limit, InflatedPayload& out,
                                   std::string& error);

// Output step of the proof: bytes written per inflate call.
inline constexpr uint32_t PROOF_STEP = 4096;

}  // namespace zorva::mkzorva
