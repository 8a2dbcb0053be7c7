#include "kernel/efi-stub/e820.h"

#include "kernel/boot/cpu-seam.h"
#include "kernel/boot/soft-reserve.h"
#include "kernel/efi-stub/efi-call.h"
#include "kernel/efi-stub/setup-data-chain.h"
#include "kernel/include/efi-info.h"

namespace zorva {

namespace {

constexpr uint64_t kE820EntrySize = sizeof(boot_e820_entry);

[[noreturn]] void halt_after_exit() {
  for (;;) cpu_halt();
}

}  // namespace

bool stub_e820_type(uint32_t efi_type, uint64_t attribute, uint32_t *e820_type) {
  switch (efi_type) {
    case EfiReservedMemoryType:
    case EfiRuntimeServicesCode:
    case EfiRuntimeServicesData:
    case EfiMemoryMappedIO:
    case EfiMemoryMappedIOPortSpace:
    case EfiPalCode:
      *e820_type = E820_TYPE_RESERVED;
      return true;
    case EfiLoaderCode:
    case EfiLoaderData:
    case EfiBootServicesCode:
    case EfiBootServicesData:
    case EfiConventionalMemory:
      *e820_type = stub_soft_reserve_enabled() && (attribute & EFI_MEMORY_SP) ? E820_TYPE_SOFT_RESERVED
                                                                               : E820_TYPE_RAM;
      return true;
    case EfiUnusableMemory:
      *e820_type = E820_TYPE_UNUSABLE;
      return true;
    case EfiACPIReclaimMemory:
      *e820_type = E820_TYPE_ACPI;
      return true;
    case EfiACPIMemoryNVS:
      *e820_type = E820_TYPE_NVS;
      return true;
    case EfiPersistentMemory:
      *e820_type = E820_TYPE_PMEM;
      return true;
    case EfiUnacceptedMemoryType:
      // Usable once accepted. Recording it in the unaccepted-memory bitmap (or accepting
      // it) belongs to the confidential-guest support, which is not part of this image yet.
      *e820_type = E820_TYPE_RAM;
      return true;
    default:
      return false;
  }
}

EFI_STATUS stub_setup_e820(boot_params *bp, const uint8_t *map, uint64_t map_size, uint64_t desc_size,
                           setup_data *ext, uint64_t ext_size) {
  if (desc_size < sizeof(EFI_MEMORY_DESCRIPTOR)) return EFI_LOAD_ERROR;
  const uint64_t count = map_size / desc_size;

  boot_e820_entry *table = bp->e820_table;
  boot_e820_entry *prev = nullptr;
  uint64_t written = 0;  // entries in the current table
  uint64_t in_extension = 0;
  bool extended = false;

  for (uint64_t i = 0; i < count; i++) {
    const EFI_MEMORY_DESCRIPTOR d = stub_memory_descriptor(map, desc_size, i);
    uint32_t type;
    if (!stub_e820_type(d.Type, d.Attribute, &type)) continue;
    const uint64_t size = d.NumberOfPages * EFI_PAGE_SIZE;

    if (prev && prev->type == type && prev->addr + prev->size == d.PhysicalStart) {
      prev->size += size;
      continue;
    }

    if (!extended && written == E820_MAX_ENTRIES_ZEROPAGE) {
      // Every descriptor left (this one included) may need an entry of its own.
      const uint64_t left = count - i;
      if (!ext || ext_size < sizeof(setup_data) || (ext_size - sizeof(setup_data)) / kE820EntrySize < left)
        return EFI_BUFFER_TOO_SMALL;
      table = reinterpret_cast<boot_e820_entry *>(reinterpret_cast<uint8_t *>(ext) + sizeof(setup_data));
      written = 0;
      extended = true;
    }
    prev = &table[written++];
    prev->addr = d.PhysicalStart;
    prev->size = size;
    prev->type = type;
    if (extended) in_extension++;
  }

  uint64_t entries = extended ? E820_MAX_ENTRIES_ZEROPAGE : written;
  if (in_extension) {
    ext->next = 0;
    ext->type = SETUP_E820_EXT;
    ext->len = static_cast<uint32_t>(in_extension * kE820EntrySize);
    stub_append_setup_data(bp, ext);
  }
  bp->e820_entries = static_cast<uint8_t>(entries);
  return EFI_SUCCESS;
}

EFI_STATUS stub_exit_boot_callback(stub_memory_map *map, void *context) {
  auto *ctx = static_cast<exit_boot_context *>(context);
  efi_info *info = ctx->efi_info;
  const uint64_t systab = reinterpret_cast<uintptr_t>(stub_systab);
  const uint64_t memmap = reinterpret_cast<uintptr_t>(map->descriptors);
  info->efi_loader_signature = stub_native_firmware ? EFI64_LOADER_SIGNATURE : EFI32_LOADER_SIGNATURE;
  info->efi_systab = static_cast<uint32_t>(systab);
  info->efi_systab_hi = static_cast<uint32_t>(systab >> 32);
  info->efi_memdesc_size = static_cast<uint32_t>(map->desc_size);
  info->efi_memdesc_version = map->desc_ver;
  info->efi_memmap = static_cast<uint32_t>(memmap);
  info->efi_memmap_hi = static_cast<uint32_t>(memmap >> 32);
  info->efi_memmap_size = static_cast<uint32_t>(map->map_size);
  return EFI_SUCCESS;
}

EFI_STATUS exit_boot(boot_params *bp, EFI_HANDLE image) {
  stub_memory_map *map = nullptr;
  EFI_STATUS status = stub_get_memory_map(&map, false);
  if (EFI_ERROR(status)) return status;

  // Room for the descriptors beyond what e820_table holds, sized from this map: the
  // final map differs only by the few allocations made from here on.
  const uint64_t n = map->map_size / map->desc_size;
  setup_data *ext = nullptr;
  uint64_t ext_size = 0;
  if (n > kE820ExtensionThreshold) {
    ext_size = sizeof(setup_data) + kE820EntrySize * (n - kE820ExtensionThreshold);
    void *pool = nullptr;
    status = fw_allocate_pool(EfiLoaderData, ext_size, &pool);
    if (EFI_ERROR(status)) {
      (void)fw_free_pool(map);
      return status;
    }
    ext = static_cast<setup_data *>(pool);
  }
  // The unaccepted-memory table would be created from this map here; confidential-guest
  // memory acceptance is not part of this image yet.
  (void)fw_free_pool(map);

  exit_boot_context context{bp, &bp->efi_info};
  status = stub_exit_boot_services(image, &context, stub_exit_boot_callback);
  // The extension stays allocated on failure: after a refused ExitBootServices the
  // firmware allows no FreePool.
  if (EFI_ERROR(status)) return status;

  // Boot services are gone: from here on no firmware call and no output.
  bp->alt_mem_k = 0x8000;
  const efi_info &info = bp->efi_info;
  const uint8_t *final_map = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(efi_info_memmap(info)));
  status = stub_setup_e820(bp, final_map, info.efi_memmap_size, info.efi_memdesc_size, ext, ext_size);
  if (EFI_ERROR(status)) halt_after_exit();
  return EFI_SUCCESS;
}

}  // namespace zorva
