#include "kernel/efi-stub/memory-map.h"

#include "kernel/boot/memory-ops.h"
#include "kernel/efi-stub/efi-call.h"
#include "kernel/efi-stub/options.h"
#include "kernel/efi-stub/pci.h"

namespace zorva {

namespace {

bool usable_desc_size(uint64_t desc_size) { return desc_size >= sizeof(EFI_MEMORY_DESCRIPTOR); }

EFI_MEMORY_DESCRIPTOR *descriptor_buffer(stub_memory_map *map) {
  return reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(map->descriptors);
}

}  // namespace

EFI_MEMORY_DESCRIPTOR stub_memory_descriptor(const uint8_t *descriptors, uint64_t desc_size, uint64_t i) {
  EFI_MEMORY_DESCRIPTOR d;
  memcpy(&d, descriptors + i * desc_size, sizeof(d));
  return d;
}

EFI_STATUS stub_get_memory_map(stub_memory_map **out, bool install) {
  const EFI_MEMORY_TYPE type = install ? EfiACPIReclaimMemory : EfiLoaderData;

  UINTN size = 0, key = 0, desc_size = 0;
  UINT32 desc_ver = 0;
  EFI_STATUS status = fw_get_memory_map(&size, nullptr, &key, &desc_size, &desc_ver);
  if (status != EFI_BUFFER_TOO_SMALL || !usable_desc_size(desc_size)) return EFI_LOAD_ERROR;

  // Firmware numbers: refuse a room that would not fit in an allocation size.
  const uint64_t slack = kMemoryMapSlackDescriptors * desc_size;
  if (desc_size > UINT64_MAX / kMemoryMapSlackDescriptors || size > UINT64_MAX - slack - sizeof(stub_memory_map))
    return EFI_LOAD_ERROR;
  const uint64_t room = size + slack;

  void *pool = nullptr;
  status = fw_allocate_pool(type, sizeof(stub_memory_map) + room, &pool);
  if (EFI_ERROR(status)) return status;
  auto *map = static_cast<stub_memory_map *>(pool);

  if (install) {
    status = fw_install_configuration_table(BOOT_MEMMAP_TABLE_GUID, map);
    if (EFI_ERROR(status)) {
      (void)fw_free_pool(map);
      return status;
    }
  }

  map->map_size = room;
  map->buff_size = room;
  map->desc_ver = 0;
  status = fw_get_memory_map(&map->map_size, descriptor_buffer(map), &map->map_key, &map->desc_size,
                             &map->desc_ver);
  if (!EFI_ERROR(status) && (!usable_desc_size(map->desc_size) || map->map_size > room)) status = EFI_LOAD_ERROR;
  if (EFI_ERROR(status)) {
    if (install) (void)fw_install_configuration_table(BOOT_MEMMAP_TABLE_GUID, nullptr);
    (void)fw_free_pool(map);
    return status;
  }
  *out = map;
  return EFI_SUCCESS;
}

EFI_STATUS stub_allocate_pages(uint64_t size, uint64_t *address, uint64_t max_address) {
  uint64_t highest = max_address;
  if (!stub_native_firmware && highest > 0xffffffffu) highest = 0xffffffffu;
  // The last usable byte ends a page. A limit inside the first page leaves none (the
  // rounding would otherwise wrap around to "anywhere").
  if (highest < EFI_PAGE_SIZE - 1) return EFI_OUT_OF_RESOURCES;
  highest = ((highest + 1) & ~(EFI_PAGE_SIZE - 1)) - 1;

  EFI_PHYSICAL_ADDRESS a = highest;
  const EFI_STATUS status = fw_allocate_pages(AllocateMaxAddress, EfiLoaderData, EFI_SIZE_TO_PAGES(size), &a);
  if (!EFI_ERROR(status)) *address = a;
  return status;
}

void stub_free_pages(uint64_t size, uint64_t address) {
  if (size == 0) return;
  (void)fw_free_pages(address, EFI_SIZE_TO_PAGES(size));
}

EFI_STATUS stub_exit_boot_services(EFI_HANDLE image, void *context, stub_exit_boot_callback_fn callback) {
  if (stub_options.disable_early_pci_dma) stub_disable_bridge_busmaster();
  stub_memory_map *map = nullptr;
  EFI_STATUS status = stub_get_memory_map(&map, true);
  if (EFI_ERROR(status)) return status;

  status = callback(map, context);
  if (EFI_ERROR(status)) return status;

  status = fw_exit_boot_services(image, map->map_key);
  if (status != EFI_INVALID_PARAMETER) return status;

  // The map changed since it was read. Read it again into the same buffer and try once
  // more, with no other firmware call or output in between (after a failed
  // ExitBootServices only GetMemoryMap and ExitBootServices may be used).
  map->map_size = map->buff_size;
  status = fw_get_memory_map(&map->map_size, descriptor_buffer(map), &map->map_key, &map->desc_size,
                             &map->desc_ver);
  if (EFI_ERROR(status)) return status;
  if (!usable_desc_size(map->desc_size) || map->map_size > map->buff_size) return EFI_LOAD_ERROR;

  status = callback(map, context);
  if (EFI_ERROR(status)) return status;
  return fw_exit_boot_services(image, map->map_key);
}

}  // namespace zorva
