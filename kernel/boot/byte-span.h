// A read-only view of bytes for the parsers of the boot path.
//
// std::span cannot be used here: libstdc++'s <span> pulls in an overload on long double,
// which the boot path's -mgeneral-regs-only refuses. This keeps std::span's names, so a
// switch back is a rename.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zorva {

class byte_span {
 public:
  constexpr byte_span() = default;
  constexpr byte_span(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  template <size_t N>
  constexpr byte_span(const uint8_t (&a)[N]) : data_(a), size_(N) {}

  constexpr const uint8_t *data() const { return data_; }
  constexpr size_t size() const { return size_; }
  constexpr bool empty() const { return size_ == 0; }
  constexpr uint8_t operator[](size_t i) const { return data_[i]; }

  // The bytes from off on (none when off is past the end).
  constexpr byte_span subspan(size_t off) const { return off >= size_ ? byte_span{} : byte_span{data_ + off, size_ - off}; }
  // At most len bytes from off on.
  constexpr byte_span subspan(size_t off, size_t len) const {
    byte_span rest = subspan(off);
    return {rest.data_, len < rest.size_ ? len : rest.size_};
  }

 private:
  const uint8_t *data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace zorva
