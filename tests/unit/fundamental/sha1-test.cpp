/*
 * Checks corvane's SHA-1 block processing against known digests and OpenSSL. The tests supply the
 * initial state, padding and digest output themselves, so each one runs sha1_init, then any number
 * of sha1_process_bytes calls, then sha1_finish_hex. The context carries the state words and the
 * bit count between those steps.
 */
#include "fundamental/sha1.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "digest-reference.h"

using namespace corvane;

namespace {

// The initialisation and padding that the hardware-id code does around the library.
void sha1_init(Sha1Ctx *ctx) {
  *ctx = {{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0}, {0, 0}, {}};
}

// The length is saved first because the padding goes through sha1_process_bytes too and raises the
// count. For "abc" the count is 24 bits; 0x80 makes it 32, 52 zero bytes bring it to 448, and the
// 8 length bytes complete the 512-bit block.
std::string sha1_finish_hex(Sha1Ctx *ctx) {
  uint8_t length[8];
  for (unsigned i = 0; i < 4; i++) {
    length[i] = uint8_t(ctx->count[1] >> (24 - 8 * i));
    length[4 + i] = uint8_t(ctx->count[0] >> (24 - 8 * i));
  }
  static const uint8_t pad80 = 0x80, zero = 0;
  sha1_process_bytes(&pad80, 1, ctx);
  while ((ctx->count[0] & 511) != 448)
    sha1_process_bytes(&zero, 1, ctx);
  sha1_process_bytes(length, 8, ctx);
  uint8_t digest[SHA1_DIGEST_SIZE];
  // State words are written big-endian: digest byte 5 is state[1] >> 16.
  for (unsigned i = 0; i < 20; i++)
    digest[i] = uint8_t(ctx->state[i / 4] >> (24 - 8 * (i % 4)));
  return to_hex(digest, sizeof digest);
}

std::string sha1_hex(const uint8_t *p, size_t len) {
  Sha1Ctx ctx;
  sha1_init(&ctx);
  sha1_process_bytes(p, len, &ctx);
  return sha1_finish_hex(&ctx);
}

TEST(Sha1, Fips180Vectors) {
  struct Case {
    std::string message;
    const char *digest;
  };
  const Case cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(sha1_hex(reinterpret_cast<const uint8_t *>(c.message.data()), c.message.size()), c.digest)
        << "message of " << c.message.size() << " bytes";
}

TEST(Sha1, EverySplitMatchesOpenssl) {
  const size_t len = 1000;
  std::vector<uint8_t> storage(len + 3);
  const uint8_t *p = storage.data() + 3; // unaligned on purpose
  std::vector<uint8_t> m = test_message(len);
  std::copy(m.begin(), m.end(), storage.begin() + 3);
  const std::string expected = to_hex(openssl_sha1(p, len).data(), 20);
  // Both ends are included, so an empty first piece and an empty second piece are tried as well.
  for (size_t split = 0; split <= len; split++) {
    Sha1Ctx ctx;
    sha1_init(&ctx);
    sha1_process_bytes(p, split, &ctx);
    sha1_process_bytes(p + split, len - split, &ctx);
    ASSERT_EQ(sha1_finish_hex(&ctx), expected) << "split " << split;
  }
}

TEST(Sha1, NullDataWithLengthZeroDoesNothing) {
  Sha1Ctx ctx;
  sha1_init(&ctx);
  sha1_process_bytes(nullptr, 0, &ctx);
  EXPECT_EQ(sha1_finish_hex(&ctx), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

// The 64-bit bit count carries from the low word into the high one.
TEST(Sha1, BitCountCarriesIntoHighWord) {
  Sha1Ctx ctx;
  sha1_init(&ctx);
  ctx.count[0] = 0xfffffe00; // a whole number of blocks, so nothing is waiting
  std::vector<uint8_t> block = test_message(64 + 8);
  // 72 bytes are 576 bits, or 0x240. 0xfffffe00 + 0x240 is 0x100000040, so the low word wraps to
  // 0x40 and the high word becomes 1.
  sha1_process_bytes(block.data(), block.size(), &ctx);
  EXPECT_EQ(ctx.count[0], 0x40u);
  EXPECT_EQ(ctx.count[1], 1u);
}

} // namespace
