// Processor exceptions of the test kernel proper: each is reported on COM1 and ends
// the run with status kStatusException, so a fault never turns into a silent reset.
#pragma once

#include <cstdint>

namespace kp {

inline constexpr uint8_t kStatusException = 0x10;

void exceptions_install();

}  // namespace kp

extern "C" [[noreturn]] void kp_exception(uint64_t vector, uint64_t error_code, uint64_t rip, uint64_t cr2);
