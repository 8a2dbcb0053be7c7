#include "kernel/boot/payload-inflate.h"

#include "kernel/boot/boot-heap.h"
#include "kernel/boot/gzip-header.h"
#include "kernel/inflate/inflate.h"

namespace zorva {

namespace {

// One decoding: where it reads and writes. Allocated before the decoder's workspace.
struct InflateStream {
  const uint8_t *next_in;
  uint64_t avail_in;
  uint8_t *next_out;
  uint64_t avail_out;
};

const char *failure_message(InflateStatus status) {
  switch (status) {
    case InflateStatus::ok:
      return nullptr;
    case InflateStatus::input_exhausted:
      return "read error";
    case InflateStatus::bad_data:
      return "uncompression error";
    // The relocation lists end exactly at the output length: a stream of another length
    // would leave them to whatever the buffer held, or cut them off.
    case InflateStatus::output_overflow:
      return "uncompression error: output longer than the kernel's size";
    case InflateStatus::output_short:
      return "uncompression error: output shorter than the kernel's size";
  }
  return "uncompression error";
}

}  // namespace

bool payload_inflate(const uint8_t *in, uint64_t in_len, uint8_t *out, uint64_t out_len, decompress_error_fn error) {
  auto *stream = static_cast<InflateStream *>(heap_alloc(sizeof(InflateStream)));
  if (!stream) {
    error("Out of memory while allocating z_stream");
    return false;
  }
  auto *workspace = static_cast<InflateWorkspace *>(heap_alloc(sizeof(InflateWorkspace)));
  if (!workspace) {
    heap_free(stream);
    error("Out of memory while allocating workspace");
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
      // The trailer is neither read nor checked: the deflate stream ends where it ends.
      *stream = {in + data, in_len - data, out, out_len};
      failure = failure_message(
          inflate_raw(*workspace, stream->next_in, stream->avail_in, stream->next_out, stream->avail_out));
      break;
  }

  heap_free(workspace);
  heap_free(stream);
  if (failure) {
    error(failure);
    return false;
  }
  return true;
}

}  // namespace zorva
