// Gzip members and raw deflate streams made by the host's zlib, as test fixtures for the
// programs' own inflate.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace support {

// `data` compressed by zlib with `window_bits` (negative: raw deflate; 16 + 15: a gzip
// member, with the FNAME field when `name` is given).
inline std::vector<uint8_t> compress(const std::vector<uint8_t> &data, int level, int window_bits, int strategy,
                                     const char *name) {
  z_stream s{};
  EXPECT_EQ(deflateInit2(&s, level, Z_DEFLATED, window_bits, 9, strategy), Z_OK);
  gz_header h{};
  std::string name_copy = name ? name : "";
  if (name) {
    h.name = reinterpret_cast<Bytef *>(name_copy.data());
    EXPECT_EQ(deflateSetHeader(&s, &h), Z_OK);
  }
  std::vector<uint8_t> out(deflateBound(&s, data.size()) + 64 + name_copy.size());
  s.next_in = const_cast<Bytef *>(data.data());
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

// One gzip member of `data` at compression `level`; with `name`, the FNAME field is set.
inline std::vector<uint8_t> gzip(const std::vector<uint8_t> &data, int level = 9, const char *name = nullptr) {
  return compress(data, level, 15 + 16, Z_DEFAULT_STRATEGY, name);
}

// A raw deflate stream (no zlib or gzip wrapper) of `data`.
inline std::vector<uint8_t> raw_deflate(const std::vector<uint8_t> &data, int level,
                                        int strategy = Z_DEFAULT_STRATEGY) {
  return compress(data, level, -15, strategy, nullptr);
}

}  // namespace support
