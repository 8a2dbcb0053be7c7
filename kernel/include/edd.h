// Disk records the 16-bit setup collects through the INT 13h extensions.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zorva {

// Device-parameter table of INT 13h function 48h. The setup presets `length` and reads
// `bytes_per_sector`; the rest is carried to the kernel proper as the BIOS wrote it.
struct [[gnu::packed]] edd_device_params {
  uint16_t length;
  uint16_t info_flags;
  uint32_t num_default_cylinders;
  uint32_t num_default_heads;
  uint32_t sectors_per_track;
  uint64_t number_of_sectors;
  uint16_t bytes_per_sector;
  uint8_t rest[48];
};

static_assert(sizeof(edd_device_params) == 74);
static_assert(offsetof(edd_device_params, bytes_per_sector) == 0x18);

struct [[gnu::packed]] edd_info {
  uint8_t device;
  uint8_t version;
  uint16_t interface_support;
  uint16_t legacy_max_cylinder;
  uint8_t legacy_max_head;
  uint8_t legacy_sectors_per_track;
  edd_device_params params;
};

static_assert(sizeof(edd_info) == 82);
static_assert(offsetof(edd_info, interface_support) == 2);
static_assert(offsetof(edd_info, legacy_max_cylinder) == 4);
static_assert(offsetof(edd_info, legacy_max_head) == 6);
static_assert(offsetof(edd_info, legacy_sectors_per_track) == 7);
static_assert(offsetof(edd_info, params) == 8);

inline constexpr uint32_t EDD_MAX_ENTRIES = 6;
inline constexpr uint32_t EDD_MBR_SIG_MAX = 16;

}  // namespace zorva
