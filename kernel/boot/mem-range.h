// A physical address range [start, start + size).
#pragma once

#include <cstdint>

namespace zorva {

struct mem_range {
  uint64_t start;
  uint64_t size;
};

// The end of a range, saturated at 2^64 - 1 so that a range from outside input that
// claims to wrap around still compares sanely.
constexpr uint64_t mem_range_end(uint64_t start, uint64_t size) {
  return start + size < start ? ~uint64_t{0} : start + size;
}

}  // namespace zorva
