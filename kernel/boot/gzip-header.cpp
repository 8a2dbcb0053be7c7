#include "kernel/boot/gzip-header.h"

namespace zorva {

GzipHeaderResult gzip_parse_header(byte_span in, size_t *data_offset) {
  if (in.size() < GZIP_HEADER_SIZE || in[0] != GZIP_MAGIC0 || in[1] != GZIP_MAGIC1 || in[2] != GZIP_METHOD_DEFLATE)
    return GzipHeaderResult::not_gzip;
  size_t pos = GZIP_HEADER_SIZE;
  if (in[3] & GZIP_FLAG_NAME) {
    for (;;) {
      if (pos >= in.size()) return GzipHeaderResult::header_error;
      if (in[pos++] == 0) break;
    }
  }
  *data_offset = pos;
  return GzipHeaderResult::ok;
}

}  // namespace zorva
