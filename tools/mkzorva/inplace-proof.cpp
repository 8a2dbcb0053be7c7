#include "inplace-proof.h"

#include <zlib.h>

#include <algorithm>

namespace zorva::mkzorva {
namespace {

constexpr uint8_t GZIP_FLAG_NAME = 0x08;

}  // namespace

bool inflate_payload(std::span<const uint8_t> gz, uint64_t output_limit, InflatedPayload& out,
                     std::string& error) {
  out = InflatedPayload{};
  if (gz.size() < 10 || gz[0] != 0x1f || gz[1] != 0x8b || gz[2] != 0x08) {
    error = "payload is not a gzip member (1f 8b 08)";
    return false;
  }
  const uint8_t flags = gz[3];
  if (flags & ~GZIP_FLAG_NAME) {
    error = "gzip header flags other than the file name, which the decompressor would not skip";
    return false;
  }
  size_t pos = 10;
  if (flags & GZIP_FLAG_NAME) {
    while (pos < gz.size() && gz[pos] != 0) pos++;
    if (pos >= gz.size()) {
      error = "gzip header ends inside the file name";
      return false;
    }
    pos++;
  }
  out.header_len = pos;

  z_stream s{};
  if (inflateInit2(&s, -15) != Z_OK) {
    error = "zlib initialisation failed";
    return false;
  }
  const std::span<const uint8_t> deflate = gz.subspan(pos);
  s.next_in = const_cast<Bytef*>(deflate.data());
  s.avail_in = static_cast<uInt>(std::min<size_t>(deflate.size(), UINT32_MAX));
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    const uint64_t in_before = s.total_in;
    const size_t produced = out.output.size();
    if (produced >= output_limit) {
      // The decompressor has no room left: anything but the stream's end is an error.
      uint8_t probe;
      s.next_out = &probe;
      s.avail_out = 1;
      rc = inflate(&s, Z_NO_FLUSH);
      if (rc == Z_STREAM_END && s.avail_out == 1) break;
      error = "payload inflates to more than the output length";
      inflateEnd(&s);
      return false;
    }
    const size_t step = static_cast<size_t>(std::min<uint64_t>(PROOF_STEP, output_limit - produced));
    out.output.resize(produced + step);
    s.next_out = out.output.data() + produced;
    s.avail_out = static_cast<uInt>(step);
    rc = inflate(&s, Z_NO_FLUSH);
    out.output.resize(produced + (step - s.avail_out));
    if (rc != Z_OK && rc != Z_STREAM_END) {
      error = s.avail_in == 0 && rc == Z_BUF_ERROR ? "payload ends before its deflate stream"
                                                   : "payload does not inflate (corrupt deflate data)";
      inflateEnd(&s);
      return false;
    }
    const uint64_t in_read = out.header_len + in_before;
    const uint64_t out_end = out.output.size();
    if (out_end > in_read) out.max_lead = std::max(out.max_lead, out_end - in_read);
  }
  inflateEnd(&s);
  return true;
}

}  // namespace zorva::mkzorva
