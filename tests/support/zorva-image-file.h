// Reading the built kernel image in tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "tests/support/file-bytes.h"

namespace zorva::test {

using support::read_file;

inline uint64_t le(const std::vector<uint8_t>& b, uint64_t offset, unsigned width) {
  uint64_t v = 0;
  for (unsigned i = 0; i < width; i++) v |= uint64_t{b.at(offset + i)} << (8 * i);
  return v;
}

template <typename T>
T record_at(const std::vector<uint8_t>& b, uint64_t offset) {
  T t;
  if (offset + sizeof(T) > b.size()) throw std::out_of_range("record outside the file");
  std::memcpy(&t, b.data() + offset, sizeof(T));
  return t;
}

}  // namespace zorva::test
