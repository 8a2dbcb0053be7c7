#include "ours-inflate.h"

#include "zlib.h"

namespace {

alignas(16) unsigned char arena[64 * 1024];
size_t arena_used;
int arena_live;

voidpf arena_alloc(voidpf, uInt items, uInt size) {
  size_t p = (arena_used + 7) & ~size_t{7};
  size_t n = size_t{items} * size;
  if (p + n >= sizeof arena) return Z_NULL;
  arena_used = p + n;
  ++arena_live;
  return arena + p;
}

void arena_free(voidpf, voidpf) {
  if (--arena_live == 0) arena_used = 0;
}

}  // namespace

long ours_raw_inflate(const uint8_t *in, size_t in_len, uint8_t *out, size_t out_len) {
  z_stream s = {};
  s.zalloc = arena_alloc;
  s.zfree = arena_free;
  if (inflateInit2(&s, -15) != Z_OK) return -1;
  s.next_in = const_cast<Bytef *>(in);
  s.avail_in = static_cast<uInt>(in_len);
  s.next_out = out;
  s.avail_out = static_cast<uInt>(out_len);
  int ret;
  while ((ret = inflate(&s, Z_NO_FLUSH)) == Z_OK && s.avail_in != 0) {
  }
  long produced = ret == Z_STREAM_END ? static_cast<long>(s.total_out) : -1;
  inflateEnd(&s);
  return produced;
}
