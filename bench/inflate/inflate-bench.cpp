// Inflate of the kernel image's real payload (the gzip'd kernel proper and its relocation
// lists): our zlib build with the kernel image's freestanding flags (no SSE, no red zone,
// position independent; the boot heap's bump allocation) against the system's libz,
// measured in the same run and reported as a ratio of bytes per second.
//
//   inflate-bench PAYLOAD.gz [benchmark flags]   (default: the build's own payload)
// For steady ratios run it with --benchmark_repetitions=5 (the best repetition counts).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "../best-rate.h"
#include "ours-inflate.h"

namespace {

std::vector<uint8_t> member;  // the gzip file
size_t data_offset;           // raw deflate data after the header
std::vector<uint8_t> output;  // sized from the gzip trailer

bool load(const char *path, std::string &error) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    error = std::string("cannot read ") + path;
    return false;
  }
  member.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  if (member.size() < 18 || member[0] != 0x1f || member[1] != 0x8b || member[2] != 8) {
    error = std::string(path) + " is not a gzip file";
    return false;
  }
  data_offset = 10;
  if (member[3] & 0x08) {
    while (data_offset < member.size() && member[data_offset] != 0) ++data_offset;
    ++data_offset;
  }
  uint32_t isize;
  std::memcpy(&isize, member.data() + member.size() - 4, 4);
  output.resize(isize);
  return true;
}

long host_raw_inflate(const uint8_t *in, size_t in_len, uint8_t *out, size_t out_len) {
  z_stream s = {};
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

template <long (*Inflate)(const uint8_t *, size_t, uint8_t *, size_t)>
void inflate_payload(benchmark::State &state) {
  for (auto _ : state) {
    long n = Inflate(member.data() + data_offset, member.size() - data_offset, output.data(), output.size());
    if (n != static_cast<long>(output.size())) {
      state.SkipWithError("inflate failed");
      return;
    }
    benchmark::DoNotOptimize(output.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(output.size()));
}

void ours_zlib_freestanding(benchmark::State &state) { inflate_payload<ours_raw_inflate>(state); }
void host_libz(benchmark::State &state) { inflate_payload<host_raw_inflate>(state); }

BENCHMARK(ours_zlib_freestanding)->Unit(benchmark::kMillisecond);
BENCHMARK(host_libz)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  const char *path = argc > 1 ? argv[1] : CORVANE_DEFAULT_PAYLOAD;
  if (argc > 2 || (argc > 1 && std::strcmp(argv[1], "--help") == 0)) {
    std::printf("usage: inflate-bench [PAYLOAD.gz] [benchmark flags]\n"
                "Inflates the gzip'd kernel payload (default %s) with our freestanding zlib\n"
                "build and with the system's libz, and prints their speed ratio.\n",
                CORVANE_DEFAULT_PAYLOAD);
    return argc > 2 ? 2 : 0;
  }
  std::string error;
  if (!load(path, error)) {
    std::fprintf(stderr, "inflate-bench: %s\n", error.c_str());
    return 1;
  }
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();
  double ours = collector.bytes_per_second["ours_zlib_freestanding"];
  double host = collector.bytes_per_second["host_libz"];
  if (ours <= 0 || host <= 0) {
    std::fprintf(stderr, "inflate-bench: a benchmark failed\n");
    return 1;
  }
  std::printf("\npayload: %s (%zu bytes -> %zu bytes)\n", path, member.size(), output.size());
  std::printf("ours_zlib_freestanding / host_libz: %.2fx (%.0f MB/s vs %.0f MB/s)\n", ours / host, ours / 1e6,
              host / 1e6);
  return 0;
}
