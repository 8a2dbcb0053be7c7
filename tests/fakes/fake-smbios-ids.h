// SMBIOS structures that carry a machine's identity, for host tests: type 1 (System
// Information, 27 bytes formatted) and type 2 (Baseboard Information, 8 bytes). An empty
// string leaves its index byte 0 (no string).
#pragma once

#include <string>

#include "tests/fakes/fake-smbios.h"

namespace fake {

struct SystemInformation {
  std::string manufacturer, product_name, sku, family;
};
Bytes smbios_system_information(const SystemInformation &s, uint16_t handle = 1);

struct BaseboardInformation {
  std::string manufacturer, product;
};
Bytes smbios_baseboard_information(const BaseboardInformation &b, uint16_t handle = 2);

}  // namespace fake
