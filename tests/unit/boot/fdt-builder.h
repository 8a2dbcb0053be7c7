// Flattened devicetree blobs for tests, with every header field open to damage.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace payload_test {

struct FdtBuilder {
  std::vector<uint32_t> cells;  // structure block, host order (written big-endian)
  std::string strings;

  uint32_t name_offset(const std::string &name) {
    size_t at = strings.find(name + '\0');
    if (at != std::string::npos) return static_cast<uint32_t>(at);
    at = strings.size();
    strings += name;
    strings += '\0';
    return static_cast<uint32_t>(at);
  }
  FdtBuilder &begin_node(const std::string &name) {
    cells.push_back(1);
    push_padded(name + '\0');
    return *this;
  }
  FdtBuilder &end_node() { return cell(2); }
  FdtBuilder &nop() { return cell(4); }
  FdtBuilder &end() { return cell(9); }
  FdtBuilder &cell(uint32_t v) {
    cells.push_back(v);
    return *this;
  }
  FdtBuilder &prop(const std::string &name, const std::string &value) {
    cells.push_back(3);
    cells.push_back(static_cast<uint32_t>(value.size()));
    cells.push_back(name_offset(name));
    push_padded(value);
    return *this;
  }
  // A property header with a raw length and name offset and no value cells.
  FdtBuilder &raw_prop(uint32_t length, uint32_t name_off) {
    cells.push_back(3);
    cells.push_back(length);
    cells.push_back(name_off);
    return *this;
  }

  // Header (40 bytes), an empty reservation map (16), structure block, strings block.
  std::vector<uint8_t> build() const {
    std::vector<uint8_t> out(56, 0);
    uint32_t off_struct = 56;
    for (uint32_t c : cells) put_be(out, c);
    uint32_t off_strings = static_cast<uint32_t>(out.size());
    out.insert(out.end(), strings.begin(), strings.end());
    while (out.size() % 4) out.push_back(0);
    set(out, 0, 0xd00dfeed);
    set(out, 4, static_cast<uint32_t>(out.size()));
    set(out, 8, off_struct);
    set(out, 12, off_strings);
    set(out, 16, 40);
    set(out, 20, 17);
    set(out, 24, 16);
    set(out, 32, static_cast<uint32_t>(strings.size()));
    set(out, 36, static_cast<uint32_t>(cells.size() * 4));
    return out;
  }

  static void set(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    b[at] = uint8_t(v >> 24);
    b[at + 1] = uint8_t(v >> 16);
    b[at + 2] = uint8_t(v >> 8);
    b[at + 3] = uint8_t(v);
  }
  static uint32_t get(const std::vector<uint8_t> &b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
  }

 private:
  static void put_be(std::vector<uint8_t> &out, uint32_t v) {
    out.push_back(uint8_t(v >> 24));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
  }
  void push_padded(const std::string &bytes) {
    std::string s = bytes;
    while (s.size() % 4) s += '\0';
    for (size_t i = 0; i < s.size(); i += 4) {
      uint32_t v;
      // cells are stored as big-endian bytes later; keep the byte order of the text
      v = uint32_t(uint8_t(s[i])) << 24 | uint32_t(uint8_t(s[i + 1])) << 16 | uint32_t(uint8_t(s[i + 2])) << 8 |
          uint8_t(s[i + 3]);
      cells.push_back(v);
    }
  }
};

// A root node with the given compatible value.
inline std::vector<uint8_t> fdt_with_compatible(const std::string &value) {
  FdtBuilder b;
  b.begin_node("").prop("#address-cells", std::string("\0\0\0\2", 4)).prop("compatible", value).end_node().end();
  return b.build();
}

// A copy of the blob at a 4-byte aligned address plus shift.
struct AlignedBlob {
  explicit AlignedBlob(const std::vector<uint8_t> &b, size_t shift = 0)
      : storage((b.size() + shift + 3) / 4 + 1), size(b.size()) {
    data = reinterpret_cast<uint8_t *>(storage.data()) + shift;
    std::memcpy(data, b.data(), b.size());
  }
  std::vector<uint32_t> storage;
  uint8_t *data;
  size_t size;
};

}  // namespace payload_test
