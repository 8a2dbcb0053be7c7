// The gzip member header in front of the payload: where the deflate data starts, and
// which headers are refused.
#include "kernel/boot/gzip-header.h"

#include <gtest/gtest.h>

#include <vector>

namespace zorva {
namespace {

TEST(GzipHeader, FindsTheDeflateDataOrRefuses) {
  struct Case {
    const char *what;
    std::vector<uint8_t> bytes;
    GzipHeaderResult result;
    size_t offset;
  } cases[] = {
      {"plain header", {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3, 0xaa}, GzipHeaderResult::ok, 10},
      {"header alone", {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3}, GzipHeaderResult::ok, 10},
      {"file name skipped", {0x1f, 0x8b, 8, 8, 0, 0, 0, 0, 0, 3, 'k', 'p', 0, 0xaa}, GzipHeaderResult::ok, 13},
      {"empty file name", {0x1f, 0x8b, 8, 8, 0, 0, 0, 0, 0, 3, 0}, GzipHeaderResult::ok, 11},
      // Other flags (here extra field and comment) are not interpreted.
      {"other flags ignored", {0x1f, 0x8b, 8, 0x14, 0, 0, 0, 0, 0, 3, 'x'}, GzipHeaderResult::ok, 10},
      {"input ends inside the name", {0x1f, 0x8b, 8, 8, 0, 0, 0, 0, 0, 3, 'k', 'p'}, GzipHeaderResult::header_error, 0},
      {"flag set, no name byte", {0x1f, 0x8b, 8, 8, 0, 0, 0, 0, 0, 3}, GzipHeaderResult::header_error, 0},
      {"nine bytes", {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0}, GzipHeaderResult::not_gzip, 0},
      {"empty", {}, GzipHeaderResult::not_gzip, 0},
      {"bad first magic byte", {0x1e, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3}, GzipHeaderResult::not_gzip, 0},
      {"bad second magic byte", {0x1f, 0x8c, 8, 0, 0, 0, 0, 0, 0, 3}, GzipHeaderResult::not_gzip, 0},
      {"method 7", {0x1f, 0x8b, 7, 0, 0, 0, 0, 0, 0, 3}, GzipHeaderResult::not_gzip, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    size_t offset = 0;
    // An exactly sized copy, so a read past the end is caught by the sanitizer.
    std::vector<uint8_t> exact(c.bytes);
    EXPECT_EQ(gzip_parse_header(byte_span(exact.data(), exact.size()), &offset), c.result);
    if (c.result == GzipHeaderResult::ok) EXPECT_EQ(offset, c.offset);
  }
}

}  // namespace
}  // namespace zorva
