// Module state of the EFI stub. All but stub_native_firmware are zero-initialised data.
#include "kernel/efi-stub/efi-call.h"
#include "kernel/efi-stub/printk.h"

namespace zorva {

EFI_SYSTEM_TABLE *stub_systab;
// In initialised data: the 32-bit entries clear it before zero-initialised data would be.
__attribute__((section(".data"))) uint8_t stub_native_firmware = 1;
EFI_LOADED_IMAGE_PROTOCOL *stub_loaded_image;
EFI_DXE_SERVICES *stub_dxe_services;
EFI_MEMORY_ATTRIBUTE_PROTOCOL *stub_memattr_protocol;
const char *stub_mem_override_option;
int32_t stub_log_level = 5;

}  // namespace zorva
