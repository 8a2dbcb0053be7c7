// SHA-256 for the initrd digest in the report (freestanding, general registers only).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kp {

void sha256(const uint8_t* data, size_t size, uint8_t digest[32]);

}  // namespace kp
