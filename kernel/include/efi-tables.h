// EFI firmware records as they lie in memory, for code that reads them by physical address
// with no firmware interface of its own: the system table of 64-bit and 32-bit firmware,
// configuration-table entries, and memory-map descriptors with the types and attributes
// the placement reads. Pointers are plain integers of the firmware's width.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zorva {

struct [[gnu::packed]] efi_table_header {
  uint64_t signature;
  uint32_t revision;
  uint32_t header_size;
  uint32_t crc32;
  uint32_t reserved;
};
static_assert(sizeof(efi_table_header) == 24);

struct efi_system_table_64 {
  efi_table_header hdr;
  uint64_t fw_vendor;
  uint32_t fw_revision;
  uint64_t con_in_handle;
  uint64_t con_in;
  uint64_t con_out_handle;
  uint64_t con_out;
  uint64_t stderr_handle;
  uint64_t stderr_out;
  uint64_t runtime;
  uint64_t boottime;
  uint64_t nr_tables;
  uint64_t tables;
};
static_assert(sizeof(efi_system_table_64) == 120);
static_assert(offsetof(efi_system_table_64, nr_tables) == 0x68);
static_assert(offsetof(efi_system_table_64, tables) == 0x70);

struct [[gnu::packed]] efi_system_table_32 {
  efi_table_header hdr;
  uint32_t fw_vendor;
  uint32_t fw_revision;
  uint32_t con_in_handle;
  uint32_t con_in;
  uint32_t con_out_handle;
  uint32_t con_out;
  uint32_t stderr_handle;
  uint32_t stderr_out;
  uint32_t runtime;
  uint32_t boottime;
  uint32_t nr_tables;
  uint32_t tables;
};
static_assert(sizeof(efi_system_table_32) == 72);
static_assert(offsetof(efi_system_table_32, nr_tables) == 0x40);
static_assert(offsetof(efi_system_table_32, tables) == 0x44);

struct [[gnu::packed]] efi_config_table_64 {
  uint8_t guid[16];
  uint64_t table;
};
static_assert(sizeof(efi_config_table_64) == 24);

struct [[gnu::packed]] efi_config_table_32 {
  uint8_t guid[16];
  uint32_t table;
};
static_assert(sizeof(efi_config_table_32) == 20);

// One memory-map descriptor; the map's descriptor size may be larger than this record.
struct efi_memory_desc {
  uint32_t type;
  uint32_t pad;
  uint64_t phys_addr;
  uint64_t virt_addr;
  uint64_t num_pages;
  uint64_t attribute;
};
static_assert(sizeof(efi_memory_desc) == 40);
static_assert(offsetof(efi_memory_desc, phys_addr) == 8);
static_assert(offsetof(efi_memory_desc, num_pages) == 24);
static_assert(offsetof(efi_memory_desc, attribute) == 32);

// efi_memory_desc::type values the placement takes, and attribute bits it looks at.
inline constexpr uint32_t EFI_MD_TYPE_CONVENTIONAL = 7;
inline constexpr uint32_t EFI_MD_TYPE_UNACCEPTED = 15;
inline constexpr uint64_t EFI_MD_ATTR_MORE_RELIABLE = 0x10000;
inline constexpr uint64_t EFI_MD_ATTR_SPECIFIC_PURPOSE = 0x40000;
inline constexpr uint64_t EFI_MD_PAGE_SHIFT = 12;

}  // namespace zorva
