/*
 * Inflates the gzip payload at build time to learn how closely the compressed input and the output
 * may overlap in one buffer. inflate_payload skips the member header, takes zlib's output as the
 * reference, runs the boot decoder into a separate buffer and turns the lead it reports into
 * max_lead. inflates_in_place then repeats the decode with both in one buffer, taking the header
 * length, the expected output and a distance from its caller. Neither keeps state between calls.
 */
#include "inplace-proof.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "kernel/inflate/inflate.h"

namespace zorva::mkzorva {
namespace {

constexpr uint8_t GZIP_FLAG_NAME = 0x08;

// The reference: the system's zlib, growing the output up to `limit` bytes.
bool zlib_inflate(std::span<const uint8_t> deflate, uint64_t limit, std::vector<uint8_t>& output, std::string& error) {
  z_stream s{};
  // Negative window bits select raw deflate with a 32 KiB window; the gzip header has already been
  // skipped by the caller.
  if (inflateInit2(&s, -15) != Z_OK) {
    error = "zlib initialisation failed";
    return false;
  }
  s.next_in = const_cast<Bytef*>(deflate.data());
  s.avail_in = static_cast<uInt>(std::min<size_t>(deflate.size(), UINT32_MAX));
  output.clear();
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    const size_t produced = output.size();
    // One byte beyond the limit shows a stream that is too long.
    const size_t step = static_cast<size_t>(std::min<uint64_t>(1 << 20, limit + 1 - produced));
    output.resize(produced + step);
    // Set anew in each round, since the resize may have moved the buffer.
    s.next_out = output.data() + produced;
    s.avail_out = static_cast<uInt>(step);
    rc = inflate(&s, Z_NO_FLUSH);
    output.resize(produced + (step - s.avail_out));
    if (output.size() > limit) {
      error = "payload inflates to more than the output length";
      inflateEnd(&s);
      return false;
    }
    if (rc != Z_OK && rc != Z_STREAM_END) {
      error = s.avail_in == 0 && rc == Z_BUF_ERROR ? "payload ends before its deflate stream"
                                                   : "payload does not inflate (corrupt deflate data)";
      inflateEnd(&s);
      return false;
    }
  }
  inflateEnd(&s);
  return true;
}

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
    // Steps over the terminating NUL as well: a one-letter name gives a header of 10 + 1 + 1 = 12
    // bytes.
    pos++;
  }
  out.header_len = pos;
  const std::span<const uint8_t> deflate = gz.subspan(pos);
  if (!zlib_inflate(deflate, output_limit, out.output, error)) return false;

  // The decompressor's decoder on the same stream, exactly as it runs at boot.
  auto ws = std::make_unique<InflateWorkspace>();
  std::vector<uint8_t> ours(out.output.size());
  int64_t lead = 0;
  if (inflate_raw_lead(*ws, deflate.data(), deflate.size(), ours.data(), ours.size(), lead) != InflateStatus::ok ||
      ours != out.output) {
    error = "the decompressor's decoder does not inflate the payload as zlib does";
    return false;
  }
  // The lead counts from the deflate data, which starts pos bytes into the member, so that much
  // less distance is needed. A lead of 30 behind a 10-byte header gives 20; a lead of 4 gives -6,
  // which is stored as 0.
  const int64_t from_member = lead - static_cast<int64_t>(pos);
  out.max_lead = from_member > 0 ? static_cast<uint64_t>(from_member) : 0;
  return true;
}

bool inflates_in_place(std::span<const uint8_t> gz, uint64_t header_len, uint64_t distance,
                       std::span<const uint8_t> expected) {
  // Keeps the unsigned subtraction gz.size() - header_len below from wrapping.
  if (header_len > gz.size()) return false;
  // Either the member or the output may reach further: distance 100 with a 50-byte member needs
  // 150 bytes, unless the output is longer than that.
  std::vector<uint8_t> buffer(std::max<uint64_t>(distance + gz.size(), expected.size()));
  std::memcpy(buffer.data() + distance, gz.data(), gz.size());
  auto ws = std::make_unique<InflateWorkspace>();
  const InflateStatus st = inflate_raw(*ws, buffer.data() + distance + header_len, gz.size() - header_len,
                                       buffer.data(), expected.size());
  return st == InflateStatus::ok && std::equal(expected.begin(), expected.end(), buffer.begin());
}

}  // namespace zorva::mkzorva
