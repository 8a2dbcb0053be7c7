// Bounds-checked little-endian reads and writes of records at byte offsets of a buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

namespace corvane::tools {

// True when [offset, offset + size) lies inside a buffer of `total` bytes.
constexpr bool range_inside(uint64_t offset, uint64_t size, uint64_t total) {
  return offset <= total && size <= total - offset;
}

// Copies a T from `bytes` at `offset`; false (and `out` untouched) when it does not fit.
template <typename T>
[[nodiscard]] bool read_at(std::span<const uint8_t> bytes, uint64_t offset, T &out) {
  static_assert(std::is_trivially_copyable_v<T>);
  if (!range_inside(offset, sizeof(T), bytes.size())) return false;
  std::memcpy(&out, bytes.data() + offset, sizeof(T));
  return true;
}

// Copies `value` into `bytes` at `offset`; false (and nothing written) when it does not fit.
template <typename T>
[[nodiscard]] bool write_at(std::span<uint8_t> bytes, uint64_t offset, const T &value) {
  static_assert(std::is_trivially_copyable_v<T>);
  if (!range_inside(offset, sizeof(T), bytes.size())) return false;
  std::memcpy(bytes.data() + offset, &value, sizeof(T));
  return true;
}

// Little-endian words; the caller has checked that [off, off + width) lies in `b`.
inline uint16_t read_le16(std::span<const uint8_t> b, size_t off) {
  return static_cast<uint16_t>(b[off] | (b[off + 1] << 8));
}
inline uint32_t read_le32(std::span<const uint8_t> b, size_t off) {
  return uint32_t{read_le16(b, off)} | (uint32_t{read_le16(b, off + 2)} << 16);
}
inline uint64_t read_le64(std::span<const uint8_t> b, size_t off) {
  return uint64_t{read_le32(b, off)} | (uint64_t{read_le32(b, off + 4)} << 32);
}

constexpr uint64_t align_up(uint64_t value, uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

}  // namespace corvane::tools
