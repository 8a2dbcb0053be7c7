// Device paths for the tests: file-path nodes, other nodes, and the end node.
#pragma once

#include <string>
#include <vector>

#include "efi/efi.h"

namespace measure_test {

inline void add_node(std::vector<uint8_t> &dp, uint8_t type, uint8_t subtype, const std::vector<uint8_t> &payload) {
  size_t length = 4 + payload.size();
  dp.insert(dp.end(), {type, subtype, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)});
  dp.insert(dp.end(), payload.begin(), payload.end());
}

inline void add_file_node(std::vector<uint8_t> &dp, std::u16string_view path) {
  std::vector<uint8_t> payload;
  for (char16_t c : path) payload.insert(payload.end(), {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8)});
  payload.insert(payload.end(), {0, 0});
  add_node(dp, MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, payload);
}

inline void add_end_node(std::vector<uint8_t> &dp) { add_node(dp, END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {}); }

// A path of file-path nodes, one per component given.
inline std::vector<uint8_t> file_path(std::initializer_list<std::u16string_view> nodes) {
  std::vector<uint8_t> dp;
  for (auto n : nodes) add_file_node(dp, n);
  add_end_node(dp);
  return dp;
}

inline const EFI_DEVICE_PATH *as_path(const std::vector<uint8_t> &dp) {
  return reinterpret_cast<const EFI_DEVICE_PATH *>(dp.data());
}

}  // namespace measure_test
