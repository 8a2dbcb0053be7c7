// Number texts for the extractor's messages and its constants file.
#pragma once

#include <cstdint>
#include <string>

namespace zorva::relocs {

// "0x" followed by lowercase hexadecimal digits, no leading zeros ("0x0" for 0).
inline std::string hex(uint64_t v) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string digits;
  do {
    digits.insert(digits.begin(), kDigits[v & 0xf]);
    v >>= 4;
  } while (v != 0);
  return "0x" + digits;
}

inline std::string dec(uint64_t v) {
  return std::to_string(v);
}

}  // namespace zorva::relocs
