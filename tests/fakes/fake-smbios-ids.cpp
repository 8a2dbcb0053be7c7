#include "tests/fakes/fake-smbios-ids.h"

#include <vector>

namespace fake {

namespace {

// Adds s to the string set and stores its number at formatted[offset - 4] (offsets count
// from the structure's start, the header being 4 bytes).
void put_string(Bytes &formatted, std::vector<std::string> &strings, size_t offset, const std::string &s) {
  if (s.empty()) return;
  strings.push_back(s);
  formatted[offset - 4] = static_cast<uint8_t>(strings.size());
}

}  // namespace

Bytes smbios_system_information(const SystemInformation &s, uint16_t handle) {
  Bytes formatted(27 - 4, 0);
  std::vector<std::string> strings;
  put_string(formatted, strings, 4, s.manufacturer);
  put_string(formatted, strings, 5, s.product_name);
  put_string(formatted, strings, 25, s.sku);
  put_string(formatted, strings, 26, s.family);
  return smbios_structure(1, formatted, strings, handle);
}

Bytes smbios_baseboard_information(const BaseboardInformation &b, uint16_t handle) {
  Bytes formatted(8 - 4, 0);
  std::vector<std::string> strings;
  put_string(formatted, strings, 4, b.manufacturer);
  put_string(formatted, strings, 5, b.product);
  return smbios_structure(2, formatted, strings, handle);
}

}  // namespace fake
