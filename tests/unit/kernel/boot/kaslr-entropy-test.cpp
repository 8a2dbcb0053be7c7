// The entropy mixer: which sources it mixes in, with scripted RDRAND, TSC and i8254.
#include <gtest/gtest.h>

#include <cstring>

#include "kaslr-fixture.h"
#include "kernel/boot/kaslr-entropy.h"

namespace zorva::test {
namespace {

// The mixer's result for a given boot_params page and extra bits, computed here from its
// definition: a rotate-xor hash of the banner's first 24 words and the page's 512 words,
// the extra bits xored in, then the folded 128-bit product with the mixing constant.
uint64_t expected(const uint8_t *page, uint64_t extra) {
  uint64_t h = 0;
  auto absorb = [&h](const void *p, size_t words) {
    for (size_t i = 0; i < words; ++i) {
      uint64_t w;
      std::memcpy(&w, static_cast<const uint8_t *>(p) + 8 * i, 8);
      h = ((h >> 7) | (h << 57)) ^ w;
    }
  };
  absorb(kaslr_build_banner, 24);
  absorb(page, 512);
  h ^= extra;
  unsigned __int128 p = static_cast<unsigned __int128>(h) * 0x5d6008cbf3848dd3ull;
  return uint64_t(p) + uint64_t(p >> 64);
}

class KaslrEntropy : public KaslrTest {
 protected:
  std::vector<uint8_t> pit_status{0x00};  // status bytes the timer answers, in turn
  uint16_t pit_count = 0x1234;
  int pit_reads = 0;
  int pit_commands = 0;

  static KaslrEntropy *self;

  void SetUp() override {
    KaslrTest::SetUp();
    self = this;
    cpu_hooks.outb = [](uint8_t v, uint16_t port) {
      if (port == 0x43 && v == 0xc2) ++self->pit_commands;
      FakeMachine::current->out(v, port);
    };
    cpu_hooks.inb = [](uint16_t port) -> uint8_t {
      if (port != 0x40) return FakeMachine::current->in(port);
      KaslrEntropy &t = *self;
      int i = t.pit_reads++;
      int round = i / 3;
      switch (i % 3) {
        case 0: return t.pit_status[size_t(round) < t.pit_status.size() ? round : t.pit_status.size() - 1];
        case 1: return uint8_t(t.pit_count + round);
        default: return uint8_t((t.pit_count + round) >> 8);
      }
    };
  }
};

KaslrEntropy *KaslrEntropy::self = nullptr;

TEST_F(KaslrEntropy, MixesTheAvailableSources) {
  constexpr uint64_t kRand = 0xfeedfacecafebeef, kTsc = 0x0123456789abcdef;
  struct Case {
    const char *what;
    bool rdrand, tsc;
    int rdrand_fail_first;
    uint64_t extra;
    int want_rdrand_calls;
    int want_pit_commands;
  } cases[] = {
      {"RDRAND and TSC", true, true, 0, kRand ^ kTsc, 1, 0},
      {"RDRAND on the third try", true, false, 2, kRand, 3, 0},
      {"RDRAND on the tenth try", true, false, 9, kRand, 10, 0},
      {"RDRAND never delivers, TSC", true, true, -1, kTsc, 10, 0},
      {"no RDRAND, TSC", false, true, 0, kTsc, 0, 0},
      {"RDRAND never delivers, no TSC: the timer", true, false, -1, 0x1234, 10, 1},
      {"neither: the timer", false, false, 0, 0x1234, 0, 1},
  };
  for (const auto &c : cases) {
    set_cpu(c.rdrand, c.tsc);
    entropy = {};
    entropy.rdrand_fail_first = c.rdrand_fail_first;
    entropy.rdrand_value = kRand;
    entropy.tsc = kTsc;
    pit_reads = pit_commands = 0;
    EXPECT_EQ(kaslr_get_random_long("Physical"), expected(page, c.extra)) << c.what;
    EXPECT_EQ(entropy.rdrand_calls, c.want_rdrand_calls) << c.what;
    EXPECT_EQ(pit_commands, c.want_pit_commands) << c.what;
  }
}

TEST_F(KaslrEntropy, TimerIsReadAgainWhileItsCountIsNull) {
  set_cpu(false, false);
  pit_status = {0x40, 0x40, 0x00};  // null count twice, then a loaded count
  EXPECT_EQ(kaslr_get_random_long("Virtual"), expected(page, 0x1234 + 2));
  EXPECT_EQ(pit_commands, 3);
  EXPECT_EQ(pit_reads, 9);
}

TEST_F(KaslrEntropy, PageContentCountsPurposeDoesNot) {
  set_cpu(false, true);
  entropy.tsc = 42;
  uint64_t a = kaslr_get_random_long("Physical");
  EXPECT_EQ(kaslr_get_random_long("Virtual"), a);
  EXPECT_EQ(kaslr_get_random_long("EFI"), a);
  page[4095] ^= 1;  // the last word of the page is hashed too
  EXPECT_NE(kaslr_get_random_long("Physical"), a);
}

TEST(KaslrBanner, HashedPartIsTheFirst192Bytes) {
  EXPECT_EQ(kBuildBannerSize, 193u);
  EXPECT_EQ(kaslr_build_banner[192], '\0');
  EXPECT_EQ(std::strncmp(kaslr_build_banner, "zorva", 5), 0);
}

}  // namespace
}  // namespace zorva::test
