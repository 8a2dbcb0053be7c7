// Bounds-checked reads of little-endian records from a byte span.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

namespace corvane::elf2pe {

// True when [offset, offset + size) lies inside a buffer of `total` bytes.
constexpr bool range_inside(uint64_t offset, uint64_t size, uint64_t total) {
  return offset <= total && size <= total - offset;
}

// Copies a T from `bytes` at `offset`; false (and `out` untouched) when it does not fit.
template <typename T>
[[nodiscard]] bool read_record(std::span<const uint8_t> bytes, uint64_t offset, T &out) {
  static_assert(std::is_trivially_copyable_v<T>);
  if (!range_inside(offset, sizeof(T), bytes.size())) return false;
  std::memcpy(&out, bytes.data() + offset, sizeof(T));
  return true;
}

constexpr uint64_t align_up(uint64_t value, uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

}  // namespace corvane::elf2pe
