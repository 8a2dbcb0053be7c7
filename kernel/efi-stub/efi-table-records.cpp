// The records kernel/boot reads firmware memory through (kernel/include/efi-tables.h) must
// match the firmware layouts this stub calls through; the build stops when one drifts.
#include "kernel/include/efi-tables.h"

#include "efi/efi.h"
#include "kernel/efi-stub/efi32.h"

namespace zorva {

static_assert(sizeof(efi_system_table_64) == sizeof(EFI_SYSTEM_TABLE));
static_assert(offsetof(efi_system_table_64, nr_tables) == offsetof(EFI_SYSTEM_TABLE, NumberOfTableEntries));
static_assert(offsetof(efi_system_table_64, tables) == offsetof(EFI_SYSTEM_TABLE, ConfigurationTable));
static_assert(sizeof(efi_system_table_32) == sizeof(EfiSystemTable32));
static_assert(offsetof(efi_system_table_32, nr_tables) == offsetof(EfiSystemTable32, NumberOfTableEntries));
static_assert(offsetof(efi_system_table_32, tables) == offsetof(EfiSystemTable32, ConfigurationTable));

static_assert(sizeof(efi_config_table_64) == sizeof(EFI_CONFIGURATION_TABLE));
static_assert(offsetof(efi_config_table_64, table) == offsetof(EFI_CONFIGURATION_TABLE, VendorTable));
static_assert(sizeof(efi_config_table_32) == sizeof(EfiConfigurationTable32));
static_assert(offsetof(efi_config_table_32, table) == offsetof(EfiConfigurationTable32, VendorTable));

static_assert(sizeof(efi_memory_desc) == sizeof(EFI_MEMORY_DESCRIPTOR));
static_assert(offsetof(efi_memory_desc, type) == offsetof(EFI_MEMORY_DESCRIPTOR, Type));
static_assert(offsetof(efi_memory_desc, phys_addr) == offsetof(EFI_MEMORY_DESCRIPTOR, PhysicalStart));
static_assert(offsetof(efi_memory_desc, num_pages) == offsetof(EFI_MEMORY_DESCRIPTOR, NumberOfPages));
static_assert(offsetof(efi_memory_desc, attribute) == offsetof(EFI_MEMORY_DESCRIPTOR, Attribute));

static_assert(EFI_MD_TYPE_CONVENTIONAL == EfiConventionalMemory);
static_assert(EFI_MD_TYPE_UNACCEPTED == EfiUnacceptedMemoryType);
static_assert(EFI_MD_ATTR_MORE_RELIABLE == EFI_MEMORY_MORE_RELIABLE);
static_assert(EFI_MD_ATTR_SPECIFIC_PURPOSE == EFI_MEMORY_SP);
static_assert((uint64_t{1} << EFI_MD_PAGE_SHIFT) == EFI_PAGE_SIZE);

}  // namespace zorva
