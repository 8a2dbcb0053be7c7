// Little-endian reads and writes at byte offsets of a buffer, with bounds checks.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

namespace zorva::mkzorva {

// True when [offset, offset + size) lies inside `total` bytes.
constexpr bool range_inside(uint64_t offset, uint64_t size, uint64_t total) {
  return offset <= total && size <= total - offset;
}

template <typename T>
[[nodiscard]] bool read_at(std::span<const uint8_t> bytes, uint64_t offset, T& out) {
  static_assert(std::is_trivially_copyable_v<T>);
  if (!range_inside(offset, sizeof(T), bytes.size())) return false;
  std::memcpy(&out, bytes.data() + offset, sizeof(T));
  return true;
}

template <typename T>
[[nodiscard]] bool write_at(std::span<uint8_t> bytes, uint64_t offset, const T& value) {
  static_assert(std::is_trivially_copyable_v<T>);
  if (!range_inside(offset, sizeof(T), bytes.size())) return false;
  std::memcpy(bytes.data() + offset, &value, sizeof(T));
  return true;
}

constexpr uint64_t align_up(uint64_t value, uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

}  // namespace zorva::mkzorva
