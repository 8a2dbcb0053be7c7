// The typed firmware calls of the EFI stub, each in the 64-bit and the 32-bit form.
#include "kernel/efi-stub/efi-call.h"

#include "kernel/boot/cpu-seam.h"
#include "kernel/boot/memory-ops.h"

namespace zorva {

namespace {

const EfiSystemTable32 *systab32() { return reinterpret_cast<const EfiSystemTable32 *>(stub_systab); }

template <class T>
T *from32(Efi32Ptr p) {
  return reinterpret_cast<T *>(static_cast<uintptr_t>(p));
}

// 32-bit firmware writes 4 bytes of a natural-width output: clear the rest first.
template <class T>
void clear_high(T *out) {
  if (!stub_native_firmware && out) *out = T{};
}

const EfiBootServices32 *bs32() { return from32<const EfiBootServices32>(systab32()->BootServices); }
const EfiRuntimeServices32 *rt32() { return from32<const EfiRuntimeServices32>(systab32()->RuntimeServices); }

}  // namespace

EFI_BOOT_SERVICES *stub_boot_services() {
  return fw_field(stub_systab, &EFI_SYSTEM_TABLE::BootServices, &EfiSystemTable32::BootServices);
}

EFI_RUNTIME_SERVICES *stub_runtime_services() {
  return fw_field(stub_systab, &EFI_SYSTEM_TABLE::RuntimeServices, &EfiSystemTable32::RuntimeServices);
}

EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *stub_con_out() {
  return fw_field(stub_systab, &EFI_SYSTEM_TABLE::ConOut, &EfiSystemTable32::ConOut);
}

EFI_SIMPLE_TEXT_INPUT_PROTOCOL *stub_con_in() {
  return fw_field(stub_systab, &EFI_SYSTEM_TABLE::ConIn, &EfiSystemTable32::ConIn);
}

const CHAR16 *stub_firmware_vendor() {
  return fw_field(stub_systab, &EFI_SYSTEM_TABLE::FirmwareVendor, &EfiSystemTable32::FirmwareVendor);
}

uint64_t stub_config_table_address(EFI_GUID guid) {
  const uint64_t count =
      fw_field(stub_systab, &EFI_SYSTEM_TABLE::NumberOfTableEntries, &EfiSystemTable32::NumberOfTableEntries);
  const auto *base = reinterpret_cast<const uint8_t *>(
      fw_field(stub_systab, &EFI_SYSTEM_TABLE::ConfigurationTable, &EfiSystemTable32::ConfigurationTable));
  const size_t stride = stub_native_firmware ? sizeof(EFI_CONFIGURATION_TABLE) : sizeof(EfiConfigurationTable32);
  for (uint64_t i = 0; i < count; i++) {
    const uint8_t *entry = base + i * stride;
    if (memcmp(entry, &guid, sizeof(EFI_GUID)) != 0) continue;
    if (stub_native_firmware) return reinterpret_cast<uintptr_t>(reinterpret_cast<const EFI_CONFIGURATION_TABLE *>(entry)->VendorTable);
    return reinterpret_cast<const EfiConfigurationTable32 *>(entry)->VendorTable;
  }
  return 0;
}

LoadedImageFields stub_loaded_image_fields(const EFI_LOADED_IMAGE_PROTOCOL *image) {
  using L = EFI_LOADED_IMAGE_PROTOCOL;
  using L32 = EfiLoadedImage32;
  LoadedImageFields f;
  f.device_handle = fw_field(image, &L::DeviceHandle, &L32::DeviceHandle);
  f.file_path = fw_field(image, &L::FilePath, &L32::FilePath);
  f.load_options = static_cast<const uint8_t *>(fw_field(image, &L::LoadOptions, &L32::LoadOptions));
  f.load_options_size = fw_field(image, &L::LoadOptionsSize, &L32::LoadOptionsSize);
  f.image_base = reinterpret_cast<uintptr_t>(fw_field(image, &L::ImageBase, &L32::ImageBase));
  f.image_size = fw_field(image, &L::ImageSize, &L32::ImageSize);
  return f;
}

EFI_HANDLE fw_handle_at(const EFI_HANDLE *handles, size_t i) {
  if (stub_native_firmware) return handles[i];
  return from32<EfiOpaqueHandle>(reinterpret_cast<const Efi32Ptr *>(handles)[i]);
}

// ---- Boot services.

EFI_STATUS fw_allocate_pages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN pages,
                             EFI_PHYSICAL_ADDRESS *memory) {
  // EFI_PHYSICAL_ADDRESS is 64-bit in both widths: passed by pointer, nothing to clear.
  if (stub_native_firmware) return stub_boot_services()->AllocatePages(type, memory_type, pages, memory);
  return mixed::call(bs32()->AllocatePages, type, memory_type, pages, memory);
}

EFI_STATUS fw_free_pages(EFI_PHYSICAL_ADDRESS memory, UINTN pages) {
  if (stub_native_firmware) return stub_boot_services()->FreePages(memory, pages);
  return mixed::call(bs32()->FreePages, efi_u64(memory), pages);
}

EFI_STATUS fw_get_memory_map(UINTN *map_size, EFI_MEMORY_DESCRIPTOR *map, UINTN *map_key, UINTN *descriptor_size,
                             UINT32 *descriptor_version) {
  if (stub_native_firmware)
    return stub_boot_services()->GetMemoryMap(map_size, map, map_key, descriptor_size, descriptor_version);
  // *map_size is also an input: keep its low half, which the firmware reads.
  if (map_size) *map_size = uint32_t(*map_size);
  clear_high(map_key);
  clear_high(descriptor_size);
  return mixed::call(bs32()->GetMemoryMap, map_size, map, map_key, descriptor_size, descriptor_version);
}

EFI_STATUS fw_allocate_pool(EFI_MEMORY_TYPE pool_type, UINTN size, void **buffer) {
  if (stub_native_firmware) return stub_boot_services()->AllocatePool(pool_type, size, buffer);
  clear_high(buffer);
  return mixed::call(bs32()->AllocatePool, pool_type, size, buffer);
}

EFI_STATUS fw_free_pool(void *buffer) {
  if (stub_native_firmware) return stub_boot_services()->FreePool(buffer);
  return mixed::call(bs32()->FreePool, buffer);
}

EFI_STATUS fw_handle_protocol_guid(EFI_HANDLE handle, const EFI_GUID &guid, void **interface) {
  if (stub_native_firmware) return stub_boot_services()->HandleProtocol(handle, &guid, interface);
  clear_high(interface);
  return mixed::call(bs32()->HandleProtocol, handle, &guid, interface);
}

EFI_STATUS fw_locate_protocol_guid(const EFI_GUID &guid, void **interface) {
  if (stub_native_firmware) return stub_boot_services()->LocateProtocol(&guid, nullptr, interface);
  clear_high(interface);
  return mixed::call(bs32()->LocateProtocol, &guid, nullptr, interface);
}

EFI_STATUS fw_locate_device_path(const EFI_GUID &protocol, EFI_DEVICE_PATH **path, EFI_HANDLE *device) {
  if (stub_native_firmware) return stub_boot_services()->LocateDevicePath(&protocol, path, device);
  clear_high(device);
  return mixed::call(bs32()->LocateDevicePath, &protocol, path, device);
}

EFI_STATUS fw_locate_handle_buffer(const EFI_GUID &protocol, UINTN *count, EFI_HANDLE **handles) {
  if (stub_native_firmware)
    return stub_boot_services()->LocateHandleBuffer(ByProtocol, &protocol, nullptr, count, handles);
  clear_high(count);
  clear_high(handles);
  return mixed::call(bs32()->LocateHandleBuffer, ByProtocol, &protocol, nullptr, count, handles);
}

EFI_STATUS fw_install_configuration_table(const EFI_GUID &guid, const void *table) {
  if (stub_native_firmware) return stub_boot_services()->InstallConfigurationTable(&guid, const_cast<void *>(table));
  return mixed::call(bs32()->InstallConfigurationTable, &guid, table);
}

EFI_STATUS fw_exit_boot_services(EFI_HANDLE image, UINTN map_key) {
  if (stub_native_firmware) return stub_boot_services()->ExitBootServices(image, map_key);
  return mixed::call(bs32()->ExitBootServices, image, map_key);
}

EFI_STATUS fw_exit(EFI_HANDLE image, EFI_STATUS status) {
  if (stub_native_firmware) return stub_boot_services()->Exit(image, status, 0, nullptr);
  // The 32-bit status: bit 63 goes back to bit 31.
  const uint32_t status32 = uint32_t(status & 0x7fffffff) | uint32_t(status >> 63) << 31;
  return mixed::call(bs32()->Exit, image, status32, 0u, nullptr);
}

EFI_STATUS fw_stall(UINTN microseconds) {
  if (stub_native_firmware) return stub_boot_services()->Stall(microseconds);
  return mixed::call(bs32()->Stall, microseconds);
}

EFI_STATUS fw_create_event(UINT32 type, EFI_TPL tpl, EFI_EVENT *event) {
  if (stub_native_firmware) return stub_boot_services()->CreateEvent(type, tpl, nullptr, nullptr, event);
  clear_high(event);
  return mixed::call(bs32()->CreateEvent, type, tpl, nullptr, nullptr, event);
}

EFI_STATUS fw_set_timer(EFI_EVENT event, EFI_TIMER_DELAY type, UINT64 trigger_time) {
  if (stub_native_firmware) return stub_boot_services()->SetTimer(event, type, trigger_time);
  return mixed::call(bs32()->SetTimer, event, type, efi_u64(trigger_time));
}

EFI_STATUS fw_wait_for_event(UINTN count, EFI_EVENT *events, UINTN *index) {
  if (stub_native_firmware) return stub_boot_services()->WaitForEvent(count, events, index);
  // The firmware reads the event array in its own width.
  Efi32Ptr events32[4] = {};
  if (count > 4) return EFI_INVALID_PARAMETER;
  for (UINTN i = 0; i < count; i++) events32[i] = uint32_t(reinterpret_cast<uintptr_t>(events[i]));
  clear_high(index);
  return mixed::call(bs32()->WaitForEvent, count, events32, index);
}

EFI_STATUS fw_close_event(EFI_EVENT event) {
  if (stub_native_firmware) return stub_boot_services()->CloseEvent(event);
  return mixed::call(bs32()->CloseEvent, event);
}

EFI_STATUS fw_disconnect_controller(EFI_HANDLE controller, EFI_HANDLE driver, EFI_HANDLE child) {
  if (stub_native_firmware) return stub_boot_services()->DisconnectController(controller, driver, child);
  return mixed::call(bs32()->DisconnectController, controller, driver, child);
}

// ---- Runtime services.

EFI_STATUS fw_get_variable(const CHAR16 *name, const EFI_GUID &vendor, UINT32 *attributes, UINTN *size,
                           void *data) {
  if (stub_native_firmware) return stub_runtime_services()->GetVariable(name, &vendor, attributes, size, data);
  if (size) *size = uint32_t(*size);
  return mixed::call(rt32()->GetVariable, name, &vendor, attributes, size, data);
}

EFI_STATUS fw_set_variable(const CHAR16 *name, const EFI_GUID &vendor, UINT32 attributes, UINTN size,
                           const void *data) {
  if (stub_native_firmware) return stub_runtime_services()->SetVariable(name, &vendor, attributes, size, data);
  return mixed::call(rt32()->SetVariable, name, &vendor, attributes, size, data);
}

// ---- Console.

EFI_STATUS fw_output_string(const CHAR16 *text) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *out = stub_con_out();
  return fw_protocol_call(out, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::OutputString, &EfiSimpleTextOutput32::OutputString,
                          text);
}

// ---- Leaving.

void stub_exit(EFI_HANDLE image, EFI_STATUS status) {
  fw_exit(image, status);
  for (;;) cpu_halt();
}

}  // namespace zorva
