// Inflate of gzip files: our decoder with the kernel image's freestanding flags (no SSE,
// no red zone, position independent) against the system's zlib and libdeflate, measured
// in the same run and reported as ratios of bytes per second.
//
//   inflate-bench [FILE.gz ...] [benchmark flags]   (default: the build's payloads)
// For steady ratios run it with --benchmark_repetitions=5 (the best repetition counts).
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "../best-rate.h"
#include "kernel/inflate/inflate.h"

namespace {

struct Input {
  std::string path;
  std::vector<uint8_t> file;
  size_t data_offset = 0;        // raw deflate data after the member header
  std::vector<uint8_t> expected;  // what the first member inflates to
  std::vector<uint8_t> output;
};

// The first member's header, with every optional field a gzip file may carry.
bool skip_header(const std::vector<uint8_t> &f, size_t &pos) {
  if (f.size() < 18 || f[0] != 0x1f || f[1] != 0x8b || f[2] != 8) return false;
  const uint8_t flags = f[3];
  pos = 10;
  if (flags & 0x04) {  // extra field
    if (pos + 2 > f.size()) return false;
    pos += 2 + (f[pos] | f[pos + 1] << 8);
  }
  for (uint8_t text : {uint8_t{0x08}, uint8_t{0x10}}) {  // name, comment
    if (!(flags & text)) continue;
    while (pos < f.size() && f[pos] != 0) ++pos;
    ++pos;
  }
  if (flags & 0x02) pos += 2;  // header CRC
  return pos < f.size();
}

long zlib_inflate(const uint8_t *in, size_t in_len, uint8_t *out, size_t out_len) {
  z_stream s = {};
  if (inflateInit2(&s, -15) != Z_OK) return -1;
  s.next_in = const_cast<Bytef *>(in);
  s.avail_in = static_cast<uInt>(in_len);
  s.next_out = out;
  s.avail_out = static_cast<uInt>(out_len);
  const int ret = inflate(&s, Z_FINISH);
  const long produced = ret == Z_STREAM_END ? static_cast<long>(s.total_out) : -1;
  inflateEnd(&s);
  return produced;
}

bool load(Input &in, std::string &error) {
  std::ifstream f(in.path, std::ios::binary);
  if (!f) {
    error = "cannot read " + in.path;
    return false;
  }
  in.file.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  if (!skip_header(in.file, in.data_offset)) {
    error = in.path + " is not a gzip file";
    return false;
  }
  // The size comes from inflating once (the trailer's is modulo 4 GiB).
  z_stream s = {};
  inflateInit2(&s, -15);
  s.next_in = in.file.data() + in.data_offset;
  s.avail_in = static_cast<uInt>(in.file.size() - in.data_offset);
  int ret = Z_OK;
  while (ret == Z_OK) {
    in.expected.resize(in.expected.size() + (16 << 20));
    s.next_out = in.expected.data() + s.total_out;
    s.avail_out = static_cast<uInt>(in.expected.size() - s.total_out);
    ret = inflate(&s, Z_NO_FLUSH);
  }
  in.expected.resize(s.total_out);
  inflateEnd(&s);
  if (ret != Z_STREAM_END) {
    error = in.path + ": zlib cannot inflate it";
    return false;
  }
  in.output.resize(in.expected.size());
  return true;
}

using InflateFn = long (*)(const uint8_t *, size_t, uint8_t *, size_t);

long ours_inflate(const uint8_t *in, size_t in_len, uint8_t *out, size_t out_len) {
  static auto *ws = new zorva::InflateWorkspace;
  return zorva::inflate_raw(*ws, in, in_len, out, out_len) == zorva::InflateStatus::ok ? static_cast<long>(out_len)
                                                                                       : -1;
}

long libdeflate_inflate(const uint8_t *in, size_t in_len, uint8_t *out, size_t out_len) {
  static libdeflate_decompressor *d = libdeflate_alloc_decompressor();
  return libdeflate_deflate_decompress(d, in, in_len, out, out_len, nullptr) == LIBDEFLATE_SUCCESS
             ? static_cast<long>(out_len)
             : -1;
}

constexpr struct {
  const char *name;
  InflateFn fn;
} kDecoders[] = {{"ours", ours_inflate}, {"zlib", zlib_inflate}, {"libdeflate", libdeflate_inflate}};

void run(benchmark::State &state, Input *in, InflateFn fn) {
  const uint8_t *data = in->file.data() + in->data_offset;
  const size_t len = in->file.size() - in->data_offset;
  for (auto _ : state) {
    if (fn(data, len, in->output.data(), in->output.size()) != static_cast<long>(in->output.size())) {
      state.SkipWithError("inflate failed");
      return;
    }
    benchmark::DoNotOptimize(in->output.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in->output.size()));
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  std::vector<std::string> paths(argv + 1, argv + argc);
  for (const std::string &p : paths) {
    if (p == "--help" || p.rfind("--", 0) == 0) {
      std::printf("usage: inflate-bench [FILE.gz ...] [benchmark flags]\n"
                  "Inflates each gzip file (default: the build's payloads) with our decoder as the\n"
                  "kernel image runs it, with the system's zlib and with its libdeflate, and prints\n"
                  "the speed ratios.\n");
      return p == "--help" ? 0 : 2;
    }
  }
  if (paths.empty()) paths = {CORVANE_DEFAULT_PAYLOADS};

  std::vector<std::unique_ptr<Input>> inputs;
  for (const std::string &p : paths) {
    auto in = std::make_unique<Input>();
    in->path = p;
    std::string error;
    if (!load(*in, error)) {
      std::fprintf(stderr, "inflate-bench: %s\n", error.c_str());
      return 1;
    }
    // Every decoder must produce the same bytes before any is timed.
    for (const auto &d : kDecoders) {
      std::fill(in->output.begin(), in->output.end(), 0);
      const uint8_t *data = in->file.data() + in->data_offset;
      if (d.fn(data, in->file.size() - in->data_offset, in->output.data(), in->output.size()) !=
              static_cast<long>(in->output.size()) ||
          in->output != in->expected) {
        std::fprintf(stderr, "inflate-bench: %s: %s does not inflate it correctly\n", p.c_str(), d.name);
        return 1;
      }
    }
    for (const auto &d : kDecoders)
      benchmark::RegisterBenchmark((std::string(d.name) + "/" + std::to_string(inputs.size())).c_str(), run,
                                   in.get(), d.fn)
          ->Unit(benchmark::kMillisecond);
    inputs.push_back(std::move(in));
  }

  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();
  std::printf("\n");
  for (size_t i = 0; i < inputs.size(); ++i) {
    const std::string n = std::to_string(i);
    const double ours = collector.bytes_per_second["ours/" + n];
    const double zlib = collector.bytes_per_second["zlib/" + n];
    const double ld = collector.bytes_per_second["libdeflate/" + n];
    if (ours <= 0 || zlib <= 0 || ld <= 0) {
      std::fprintf(stderr, "inflate-bench: a benchmark failed\n");
      return 1;
    }
    std::printf("%s (%zu bytes -> %zu bytes)\n", inputs[i]->path.c_str(), inputs[i]->file.size(),
                inputs[i]->output.size());
    std::printf("  ours / zlib:       %.2fx (%.0f MB/s vs %.0f MB/s)\n", ours / zlib, ours / 1e6, zlib / 1e6);
    std::printf("  ours / libdeflate: %.2fx (%.0f MB/s vs %.0f MB/s)\n", ours / ld, ours / 1e6, ld / 1e6);
  }
  return 0;
}
