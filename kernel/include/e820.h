// Memory-map entries of boot_params (128 in the page; more go into a setup_data node of
// type SETUP_E820_EXT).
#pragma once

#include <cstddef>
#include <cstdint>

namespace zorva {

enum e820_type : uint32_t {
  E820_TYPE_RAM = 1,
  E820_TYPE_RESERVED = 2,
  E820_TYPE_ACPI = 3,
  E820_TYPE_NVS = 4,
  E820_TYPE_UNUSABLE = 5,
  E820_TYPE_PMEM = 7,
  E820_TYPE_PRAM = 12,
  E820_TYPE_SOFT_RESERVED = 0xefffffff,
};

struct [[gnu::packed]] boot_e820_entry {
  uint64_t addr;
  uint64_t size;
  uint32_t type;  // e820_type; firmware may report values outside the enumeration
};

static_assert(sizeof(boot_e820_entry) == 20);
static_assert(offsetof(boot_e820_entry, addr) == 0);
static_assert(offsetof(boot_e820_entry, size) == 8);
static_assert(offsetof(boot_e820_entry, type) == 16);

// Entries held in boot_params itself.
inline constexpr uint32_t E820_MAX_ENTRIES_ZEROPAGE = 128;

}  // namespace zorva
