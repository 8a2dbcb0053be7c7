/*
 * Computes reference digests through OpenSSL's EVP interface, and supplies the hex text and
 * repeatable input that the digest tests compare with.
 */
#include "digest-reference.h"

#include <openssl/evp.h>

namespace {

std::vector<uint8_t> openssl_digest(const EVP_MD *md, const uint8_t *data, size_t len) {
  std::vector<uint8_t> out(EVP_MD_get_size(md));
  unsigned int n = 0;
  EVP_Digest(data, len, out.data(), &n, md, nullptr);
  out.resize(n);
  return out;
}

} // namespace

std::vector<uint8_t> openssl_sha256(const uint8_t *data, size_t len) {
  return openssl_digest(EVP_sha256(), data, len);
}

std::vector<uint8_t> openssl_sha1(const uint8_t *data, size_t len) {
  return openssl_digest(EVP_sha1(), data, len);
}

std::string to_hex(const uint8_t *p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) {
    // High nibble first, so 0xa9 becomes "a9".
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// Starts 3, 10, 17; since 7 and 251 share no factor, each value below 251 appears once per period.
std::vector<uint8_t> test_message(size_t len) {
  std::vector<uint8_t> m(len);
  for (size_t i = 0; i < len; i++)
    m[i] = uint8_t((i * 7 + 3) % 251);
  return m;
}
