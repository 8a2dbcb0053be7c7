// The payload decoder over arbitrary bytes. Input: the output size (two bytes, up to
// 64 KiB), then the raw deflate stream. Input and output are heap blocks of exactly their
// sizes, so ASan sees any access outside them. Whatever the decoder accepts, the system's
// zlib must decode to the same bytes, and what zlib decodes to exactly that size the
// decoder must accept.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "kernel/inflate/inflate.h"

namespace {

// zlib's verdict: the stream ends and fills exactly out_len bytes.
bool zlib_exact(const uint8_t *in, size_t in_len, uint8_t *out, size_t out_len) {
  z_stream s{};
  if (inflateInit2(&s, -15) != Z_OK) return false;
  s.next_in = const_cast<Bytef *>(in);
  s.avail_in = static_cast<uInt>(in_len);
  s.next_out = out;
  s.avail_out = static_cast<uInt>(out_len);
  int rc = inflate(&s, Z_FINISH);
  if (rc == Z_BUF_ERROR && s.avail_out == 0) {
    // Full: the stream must end without another byte.
    uint8_t probe;
    s.next_out = &probe;
    s.avail_out = 1;
    rc = inflate(&s, Z_FINISH);
    rc = rc == Z_STREAM_END && s.avail_out == 1 ? Z_STREAM_END : Z_DATA_ERROR;
  }
  const bool ok = rc == Z_STREAM_END && s.total_out == out_len;
  inflateEnd(&s);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const size_t out_len = data[0] | size_t{data[1]} << 8;
  const size_t in_len = size - 2;
  auto in = std::make_unique<uint8_t[]>(in_len);
  if (in_len) std::memcpy(in.get(), data + 2, in_len);
  auto out = std::make_unique<uint8_t[]>(out_len);
  auto ws = std::make_unique<zorva::InflateWorkspace>();
  const zorva::InflateStatus st = zorva::inflate_raw(*ws, in.get(), in_len, out.get(), out_len);

  auto ref = std::make_unique<uint8_t[]>(out_len);
  const bool zlib_ok = zlib_exact(in.get(), in_len, ref.get(), out_len);
  if ((st == zorva::InflateStatus::ok) != zlib_ok) std::abort();
  if (zlib_ok && std::memcmp(out.get(), ref.get(), out_len) != 0) std::abort();
  return 0;
}
