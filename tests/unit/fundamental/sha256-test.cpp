/*
 * Checks corvane's SHA-256 against known digests and OpenSSL, once with the generic compression
 * function and once with the SHA-NI one. The choice is steered by overriding CPUID and then
 * resetting the engine, in that order, and both are global state that each test must put back. The
 * remaining tests cover null input and the rules by which CPUID bits select the engine.
 */
#include "fundamental/sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "digest-reference.h"
#include "fundamental/cpuid.h"

using namespace corvane;

namespace {

// CPUID of a processor like the host's but without the SHA extensions.
CpuidResult cpuid_without_sha(uint32_t leaf, uint32_t subleaf) {
  // Everything but the SHA bit, EBX bit 29 of leaf 7, is the real processor's answer.
  CpuidResult r = cpuid_native(leaf, subleaf);
  if (leaf == 7 && subleaf == 0)
    r.ebx &= ~(1u << 29);
  return r;
}

bool host_has_sha_ni() {
  // Leaf 7 means nothing unless leaf 0 reports it as present, so that is checked before its bits
  // are read.
  if (cpuid_native(0, 0).eax < 7)
    return false;
  uint32_t ecx = cpuid_native(1, 0).ecx;
  // ECX bits 9 and 19 are SSSE3 and SSE4.1, which the SHA-NI path needs besides the SHA
  // extensions.
  return (ecx & (1u << 9)) && (ecx & (1u << 19)) && (cpuid_native(7, 0).ebx & (1u << 29));
}

// Hashes the pieces in order as one message. Both vectors must have the same length, as lens is
// indexed by the positions in starts.
std::string sha256_pieces_hex(const std::vector<const uint8_t *> &starts, const std::vector<size_t> &lens) {
  Sha256Ctx ctx;
  sha256_init_ctx(&ctx);
  for (size_t i = 0; i < starts.size(); i++)
    sha256_process_bytes(starts[i], lens[i], &ctx);
  uint8_t digest[SHA256_DIGEST_SIZE];
  // sha256_finish_ctx returns the buffer it was given, which is checked here on each use.
  EXPECT_EQ(sha256_finish_ctx(&ctx, digest), digest);
  return to_hex(digest, sizeof digest);
}

std::string sha256_hex(const void *p, size_t len) {
  return sha256_pieces_hex({static_cast<const uint8_t *>(p)}, {len});
}

// Runs each test once per compression function, with CPUID steering the choice.
class Sha256Engines : public testing::TestWithParam<Sha256Engine> {
 protected:
  void SetUp() override {
    if (GetParam() == Sha256Engine::sha_ni && !host_has_sha_ni())
      GTEST_SKIP() << "this processor has no SHA extensions; the SHA-NI path is not tested here";
    // A null override means the real CPUID, which is enough for SHA-NI once the host is known to
    // have it.
    previous_ = cpuid_set_override(GetParam() == Sha256Engine::generic ? cpuid_without_sha : nullptr);
    // The engine chosen earlier is remembered, so without the reset the new override would have no
    // effect.
    sha256_engine_reset();
    // Stops the test if the wrong engine was selected; otherwise it would pass without touching
    // the intended code.
    ASSERT_EQ(sha256_engine(), GetParam());
  }
  void TearDown() override {
    // This runs after a skip too; previous_ is then still null, which selects the real CPUID. The
    // override is restored before the reset so that the next choice is made from it.
    cpuid_set_override(previous_);
    sha256_engine_reset();
  }

 private:
  CpuidFunc previous_ = nullptr;
};

INSTANTIATE_TEST_SUITE_P(, Sha256Engines, testing::Values(Sha256Engine::generic, Sha256Engine::sha_ni),
                         [](const testing::TestParamInfo<Sha256Engine> &info) {
                           // Names the instances by engine, so a failure shows which compression
                           // function is at fault.
                           return info.param == Sha256Engine::generic ? "generic" : "sha_ni";
                         });

TEST_P(Sha256Engines, Fips180Vectors) {
  struct Case {
    std::string message;
    const char *digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopq"
       "rstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(sha256_hex(c.message.data(), c.message.size()), c.digest) << "message of " << c.message.size()
                                                                        << " bytes";
}

// Lengths around the padding boundaries: 55 bytes still finish in one block, 56 need two.
TEST_P(Sha256Engines, EveryLengthUpTo200MatchesOpenssl) {
  std::vector<uint8_t> m = test_message(200);
  for (size_t len = 0; len <= m.size(); len++)
    EXPECT_EQ(sha256_hex(m.data(), len), to_hex(openssl_sha256(m.data(), len).data(), 32)) << "length " << len;
}

// Every split of a 1000-byte message into two pieces, from addresses 0 to 3 bytes past
// an aligned start, gives the digest of the whole.
TEST_P(Sha256Engines, EverySplitAtEveryAlignment) {
  const size_t len = 1000;
  std::vector<uint8_t> m = test_message(len);
  const std::string expected = to_hex(openssl_sha256(m.data(), len).data(), 32);
  // The array is 16-byte aligned with 8 bytes to spare, so shift is the exact misalignment and the
  // largest, 3, still fits 1000 bytes.
  alignas(16) uint8_t storage[len + 8];
  for (size_t shift = 0; shift < 4; shift++) {
    uint8_t *p = storage + shift;
    std::memcpy(p, m.data(), len);
    // Split 0 and split 1000 each give one empty piece.
    for (size_t split = 0; split <= len; split++)
      ASSERT_EQ(sha256_pieces_hex({p, p + split}, {split, len - split}), expected) << "shift " << shift << " split "
                                                                             << split;
  }
}

TEST_P(Sha256Engines, RepeatedPiecesOfOneSize) {
  std::vector<uint8_t> m = test_message(5000);
  const std::string expected = to_hex(openssl_sha256(m.data(), m.size()).data(), 32);
  // The sizes lie on and around one and two 64-byte blocks, where buffered bytes and whole blocks
  // meet.
  for (size_t piece : {1, 3, 63, 64, 65, 127, 128, 129, 1000}) {
    Sha256Ctx ctx;
    sha256_init_ctx(&ctx);
    for (size_t at = 0; at < m.size(); at += piece) {
      // The last piece is shortened: with 63-byte pieces, 79 of them cover 4977 bytes and 23
      // remain.
      sha256_process_bytes(m.data() + at, std::min(piece, m.size() - at), &ctx);
      // A full block must be compressed at once, so fewer than 64 bytes may be waiting after any
      // call.
      ASSERT_LT(ctx.buflen, 64u);
    }
    uint8_t digest[32];
    sha256_finish_ctx(&ctx, digest);
    EXPECT_EQ(to_hex(digest, 32), expected) << "pieces of " << piece;
  }
}

TEST(Sha256, NullBufferWithLengthZeroDoesNothing) {
  Sha256Ctx ctx, before;
  sha256_init_ctx(&ctx);
  sha256_process_bytes("abc", 3, &ctx);
  // Copied with memcpy rather than assignment so that padding bytes match too and memcmp can
  // compare the whole context. The three bytes of "abc" are waiting in it, so a disturbed buffer
  // would show.
  std::memcpy(&before, &ctx, sizeof ctx);
  sha256_process_bytes(nullptr, 0, &ctx);
  EXPECT_EQ(std::memcmp(&before, &ctx, sizeof ctx), 0);
  uint8_t digest[32];
  sha256_finish_ctx(&ctx, digest);
  EXPECT_EQ(to_hex(digest, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256DeathTest, NullBufferWithLengthHalts) {
  Sha256Ctx ctx;
  sha256_init_ctx(&ctx);
  // A null pointer is accepted with length 0 alone. The halt ends the process, so the call runs in
  // a child that the death test starts.
  EXPECT_DEATH(sha256_process_bytes(nullptr, 5, &ctx), "Assertion 'buffer' failed");
}

// The compression function follows CPUID: all of SHA, SSSE3 and SSE4.1 are needed.
TEST(Sha256, EngineFollowsCpuid) {
  struct Case {
    uint32_t max_leaf, leaf1_ecx, leaf7_ebx;
    Sha256Engine expected;
  };
  static const Case cases[] = {
      {7, 1u << 9 | 1u << 19, 1u << 29, Sha256Engine::sha_ni},
      {0xd, 1u << 9 | 1u << 19, 1u << 29 | 1u << 5, Sha256Engine::sha_ni},
      {6, 1u << 9 | 1u << 19, 1u << 29, Sha256Engine::generic}, // leaf 7 not there: its bits mean nothing
      {7, 1u << 9 | 1u << 19, 0, Sha256Engine::generic},
      {7, 1u << 19, 1u << 29, Sha256Engine::generic}, // no SSSE3
      {7, 1u << 9, 1u << 29, Sha256Engine::generic},  // no SSE4.1
  };
  // Static, so that the lambda can use it without a capture; a lambda that captures could not
  // convert to the plain function pointer CpuidFunc.
  static const Case *current;
  CpuidFunc fake = [](uint32_t leaf, uint32_t) {
    // Leaves not listed below read as zero, so no feature is reported by accident.
    CpuidResult r{};
    if (leaf == 0)
      r.eax = current->max_leaf;
    else if (leaf == 1)
      r.ecx = current->leaf1_ecx;
    else if (leaf == 7)
      r.ebx = current->leaf7_ebx;
    return r;
  };
  CpuidFunc previous = cpuid_set_override(fake);
  for (const Case &c : cases) {
    current = &c;
    // Without this, every row after the first would see the engine chosen for the first.
    sha256_engine_reset();
    EXPECT_EQ(sha256_engine(), c.expected) << "max leaf " << c.max_leaf << " ecx " << c.leaf1_ecx << " ebx "
                                           << c.leaf7_ebx;
  }
  // Put back before the reset, so that later tests choose their engine from the restored CPUID and
  // not from the last row.
  cpuid_set_override(previous);
  sha256_engine_reset();
}

} // namespace
