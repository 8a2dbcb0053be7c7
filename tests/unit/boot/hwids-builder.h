// .hwids tables for tests: entries, an optional end marker, then the strings.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "efi/efi.h"
#include "fundamental/uki.h"

namespace payload_test {

struct HwidsRow {
  uint32_t type;
  EFI_GUID chid;
  std::string name;        // empty: offset 0
  std::string compatible;  // empty: offset 0
};

inline std::vector<uint8_t> hwids_table(const std::vector<HwidsRow> &rows, bool end_marker = true) {
  size_t n = rows.size() + (end_marker ? 1 : 0);
  std::vector<uint8_t> out(n * sizeof(corvane::HwidsEntry), 0);
  std::vector<uint8_t> strings;
  auto add_string = [&](const std::string &s) -> uint32_t {
    if (s.empty()) return 0;
    uint32_t offset = static_cast<uint32_t>(out.size() + strings.size());
    strings.insert(strings.end(), s.begin(), s.end());
    strings.push_back(0);
    return offset;
  };
  for (size_t i = 0; i < rows.size(); i++) {
    corvane::HwidsEntry e{};
    e.descriptor = rows[i].type << 28;
    std::memcpy(e.chid, &rows[i].chid, 16);
    e.name_offset = add_string(rows[i].name);
    e.compatible_offset = add_string(rows[i].compatible);
    std::memcpy(out.data() + i * sizeof(e), &e, sizeof(e));
  }
  out.insert(out.end(), strings.begin(), strings.end());
  return out;
}

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" of a GUID, or "" for the all-zero GUID.
inline std::string guid_text(const EFI_GUID &g) {
  if (g == EFI_GUID{}) return "";
  char buf[40];
  std::snprintf(buf, sizeof(buf), "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

inline EFI_GUID parse_guid(const std::string &s) {
  EFI_GUID g{};
  if (s.empty()) return g;
  unsigned d4[8];
  std::sscanf(s.c_str(), "%8x-%4hx-%4hx-%2x%2x-%2x%2x%2x%2x%2x%2x", &g.Data1, &g.Data2, &g.Data3, &d4[0], &d4[1],
              &d4[2], &d4[3], &d4[4], &d4[5], &d4[6], &d4[7]);
  for (int i = 0; i < 8; i++) g.Data4[i] = static_cast<uint8_t>(d4[i]);
  return g;
}

}  // namespace payload_test
