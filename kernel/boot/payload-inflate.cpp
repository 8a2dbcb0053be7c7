#include "kernel/boot/payload-inflate.h"

#include "kernel/boot/boot-heap.h"
#include "kernel/boot/gzip-header.h"
#include "zlib.h"

namespace zorva {

namespace {

constexpr int kIntMax = 0x7fffffff;
constexpr uInt kUIntMax = 0xffffffff;

// zlib's allocation callbacks: the boot heap. zlib asks for items x size bytes.
voidpf zcalloc(voidpf, uInt items, uInt size) {
  uint64_t bytes = uint64_t{items} * size;
  if (bytes > uint64_t{kIntMax}) return Z_NULL;
  return heap_alloc(static_cast<int>(bytes));
}

void zcfree(voidpf, voidpf ptr) { heap_free(ptr); }

constexpr int kRawDeflateWindowBits = -15;  // negative: no zlib or gzip wrapper

uInt clamp_uint(uint64_t n) {
  return n > kUIntMax ? kUIntMax : static_cast<uInt>(n);
}

// Inflates until the end of the stream; the message of the failure or nullptr.
const char *inflate_all(z_stream *s, uint64_t out_len) {
  for (;;) {
    int ret = inflate(s, Z_NO_FLUSH);
    if (ret == Z_STREAM_END) break;
    if (ret != Z_OK) return "uncompression error";
    if (s->avail_in == 0) return "read error";
  }
  // The relocation lists end exactly at the output length: a stream that stops short
  // would leave them to whatever the buffer held before.
  if (s->total_out != out_len) return "uncompression error: output shorter than the kernel's size";
  return nullptr;
}

}  // namespace

bool payload_inflate(const uint8_t *in, uint64_t in_len, uint8_t *out, uint64_t out_len, decompress_error_fn error) {
  auto *stream = static_cast<z_stream *>(heap_alloc(sizeof(z_stream)));
  if (!stream) {
    error("Out of memory while allocating z_stream");
    return false;
  }
  *stream = z_stream{};
  stream->zalloc = zcalloc;
  stream->zfree = zcfree;
  // The working state comes now; the 32 KiB window once inflate first needs it. Both
  // fit the heap beside the stream record.
  int init = inflateInit2(stream, kRawDeflateWindowBits);
  if (init != Z_OK) {
    heap_free(stream);
    error(init == Z_MEM_ERROR ? "Out of memory while allocating workspace" : "uncompression error");
    return false;
  }

  const char *failure = nullptr;
  size_t data = 0;
  switch (gzip_parse_header(byte_span(in, in_len), &data)) {
    case GzipHeaderResult::not_gzip:
      failure = "Not a gzip file";
      break;
    case GzipHeaderResult::header_error:
      failure = "header error";
      break;
    case GzipHeaderResult::ok:
      // The trailer is neither read nor checked. Sizes beyond 32 bits are cut to what zlib
      // can take in one call, which then ends as a read or uncompression error.
      stream->next_in = const_cast<Bytef *>(in + data);
      stream->avail_in = clamp_uint(in_len - data);
      stream->next_out = out;
      stream->avail_out = clamp_uint(out_len);
      failure = inflate_all(stream, out_len);
      break;
  }

  inflateEnd(stream);
  heap_free(stream);
  if (failure) {
    error(failure);
    return false;
  }
  return true;
}

}  // namespace zorva
