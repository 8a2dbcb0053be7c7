// The gzip member header in front of the kernel image's payload: 1f 8b, method 8
// (deflate), a flag byte, and 6 more bytes; with the file-name flag a NUL-terminated name
// follows. No other flag is interpreted and the trailer (CRC-32, size) is never read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernel/boot/byte-span.h"

namespace zorva {

inline constexpr size_t GZIP_HEADER_SIZE = 10;
inline constexpr uint8_t GZIP_MAGIC0 = 0x1f;
inline constexpr uint8_t GZIP_MAGIC1 = 0x8b;
inline constexpr uint8_t GZIP_METHOD_DEFLATE = 8;
inline constexpr uint8_t GZIP_FLAG_NAME = 0x08;

enum class GzipHeaderResult {
  ok,
  not_gzip,      // fewer than 10 bytes, or not 1f 8b 08
  header_error,  // the input ends inside the file name
};

// Parses the header at the start of in. On ok, *data_offset is where the raw deflate data
// starts.
[[nodiscard]] GzipHeaderResult gzip_parse_header(byte_span in, size_t *data_offset);

}  // namespace zorva
