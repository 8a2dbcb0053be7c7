// SHA-256 and SHA-1 throughput on 64 KiB and 16 MiB buffers against OpenSSL's EVP
// digests, reported as ratios of bytes per second. For steady ratios run it with
// --benchmark_repetitions=5 (the best of the repetitions counts).
//
// The generic SHA-256 path is compared with OpenSSL restricted to the same instruction
// set (SHA extensions masked). OpenSSL reads OPENSSL_ia32cap once, when it starts, so
// that reference runs in a second process of this program, together with the generic
// path, so the two are measured side by side.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "best-rate.h"
#include "fundamental/cpuid.h"
#include "fundamental/sha1.h"
#include "fundamental/sha256.h"

using namespace corvane;

namespace {

constexpr const char *masked_child_env = "CORVANE_SHA_BENCH_MASKED";
constexpr const char *mask_sha_extensions = ":~0x20000000"; // CPUID.7.EBX bit 29

const std::vector<uint8_t> &buffer_of(size_t size) {
  static std::map<size_t, std::vector<uint8_t>> buffers;
  auto &b = buffers[size];
  if (b.size() != size) {
    b.resize(size);
    for (size_t i = 0; i < size; i++)
      b[i] = uint8_t(i * 131 + (i >> 9));
  }
  return b;
}

CpuidResult cpuid_without_sha(uint32_t leaf, uint32_t subleaf) {
  CpuidResult r = cpuid_native(leaf, subleaf);
  if (leaf == 7 && subleaf == 0)
    r.ebx &= ~(1u << 29);
  return r;
}

void corvane_sha256(benchmark::State &state, Sha256Engine want) {
  cpuid_set_override(want == Sha256Engine::generic ? cpuid_without_sha : nullptr);
  sha256_engine_reset();
  if (sha256_engine() != want) {
    state.SkipWithError("this processor lacks the SHA extensions");
    return;
  }
  const auto &buf = buffer_of(size_t(state.range(0)));
  uint8_t digest[SHA256_DIGEST_SIZE];
  for (auto _ : state) {
    Sha256Ctx ctx;
    sha256_init_ctx(&ctx);
    sha256_process_bytes(buf.data(), buf.size(), &ctx);
    sha256_finish_ctx(&ctx, digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
  cpuid_set_override(nullptr);
  sha256_engine_reset();
}

void corvane_sha256_sha_ni(benchmark::State &state) {
  corvane_sha256(state, Sha256Engine::sha_ni);
}

void corvane_sha256_generic(benchmark::State &state) {
  corvane_sha256(state, Sha256Engine::generic);
}

void corvane_sha1(benchmark::State &state) {
  const auto &buf = buffer_of(size_t(state.range(0)));
  for (auto _ : state) {
    Sha1Ctx ctx = {{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0}, {0, 0}, {}};
    sha1_process_bytes(buf.data(), buf.size(), &ctx);
    benchmark::DoNotOptimize(ctx.state);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void openssl_digest(benchmark::State &state, const EVP_MD *md) {
  const auto &buf = buffer_of(size_t(state.range(0)));
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int n;
  for (auto _ : state) {
    EVP_Digest(buf.data(), buf.size(), digest, &n, md, nullptr);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void openssl_sha256(benchmark::State &state) {
  openssl_digest(state, EVP_sha256());
}

void openssl_sha1(benchmark::State &state) {
  openssl_digest(state, EVP_sha1());
}

BENCHMARK(corvane_sha256_sha_ni)->Arg(64 << 10)->Arg(16 << 20);
BENCHMARK(openssl_sha256)->Arg(64 << 10)->Arg(16 << 20);
BENCHMARK(corvane_sha256_generic)->Arg(64 << 10)->Arg(16 << 20);
BENCHMARK(corvane_sha1)->Arg(64 << 10)->Arg(16 << 20);
BENCHMARK(openssl_sha1)->Arg(64 << 10)->Arg(16 << 20);

// Runs openssl_sha256 with the SHA extensions masked, and the generic path beside it, in a
// child; name -> bytes per second.
std::map<std::string, double> run_masked_reference(const std::string &forwarded) {
  std::map<std::string, double> result;
  char self[4096];
  ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
  if (len <= 0)
    return result;
  self[len] = 0;
  std::string cmd = std::string("env ") + masked_child_env + "=1 OPENSSL_ia32cap='" + mask_sha_extensions + "' '" +
                    self + "' --benchmark_filter='^(openssl_sha256|corvane_sha256_generic)/' " + forwarded;
  FILE *f = popen(cmd.c_str(), "r");
  if (!f)
    return result;
  char name[256];
  double bps;
  while (std::fscanf(f, "%255s %lf", name, &bps) == 2)
    result[name] = std::max(result[name], bps);
  pclose(f);
  return result;
}

double ratio(const std::map<std::string, double> &a, const std::string &na, const std::map<std::string, double> &b,
             const std::string &nb) {
  auto x = a.find(na), y = b.find(nb);
  return x == a.end() || y == b.end() || y->second == 0 ? 0 : x->second / y->second;
}

} // namespace

int main(int argc, char **argv) {
  std::string forwarded;
  for (int i = 1; i < argc; i++)
    if (std::strncmp(argv[i], "--benchmark_min_time=", 21) == 0 ||
        std::strncmp(argv[i], "--benchmark_repetitions=", 24) == 0)
      forwarded += std::string(" '") + argv[i] + "'";

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;

  if (std::getenv(masked_child_env)) {
    // Child: only the numbers, one "name bytes_per_second" line each.
    class Quiet : public Collector {
     public:
      void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs) {
          auto it = r.counters.find("bytes_per_second");
          if (r.run_type == Run::RT_Iteration && !r.error_occurred && it != r.counters.end())
            std::printf("%s %.0f\n", r.benchmark_name().c_str(), double(it->second));
        }
      }
      bool ReportContext(const Context &) override { return true; }
    } quiet;
    benchmark::RunSpecifiedBenchmarks(&quiet);
    return 0;
  }

  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  const auto &own = collector.bytes_per_second;
  const auto masked = run_masked_reference(forwarded);

  std::printf("\nThroughput ratios (higher is faster; reference measured in this run):\n");
  std::printf("%-8s %22s %30s %26s %20s\n", "size", "sha256 sha_ni/openssl", "sha256 generic/openssl-no-sha",
              "openssl-no-sha/openssl", "sha1/openssl");
  for (const char *size : {"65536", "16777216"}) {
    std::string s = size;
    std::printf("%-8s %22.2f %30.2f %26.2f %20.2f\n", s == "65536" ? "64 KiB" : "16 MiB",
                ratio(own, "corvane_sha256_sha_ni/" + s, own, "openssl_sha256/" + s),
                ratio(masked, "corvane_sha256_generic/" + s, masked, "openssl_sha256/" + s),
                ratio(masked, "openssl_sha256/" + s, own, "openssl_sha256/" + s),
                ratio(own, "corvane_sha1/" + s, own, "openssl_sha1/" + s));
  }
  return 0;
}
