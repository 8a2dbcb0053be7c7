// Digests computed by OpenSSL, and helpers shared by the digest tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

std::vector<uint8_t> openssl_sha256(const uint8_t *data, size_t len);
std::vector<uint8_t> openssl_sha1(const uint8_t *data, size_t len);
std::string to_hex(const uint8_t *p, size_t n);
// Bytes that repeat only every 251 positions, so misplaced pieces change the digest.
std::vector<uint8_t> test_message(size_t len);
