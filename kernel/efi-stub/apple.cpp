#include "kernel/efi-stub/apple.h"

#include "efi/apple.h"
#include "kernel/boot/memory-ops.h"
#include "kernel/boot/string-ops.h"
#include "kernel/efi-stub/efi-call.h"
#include "kernel/efi-stub/efi32-protocols.h"
#include "kernel/efi-stub/printk.h"
#include "kernel/efi-stub/setup-data-chain.h"
#include "kernel/efi-stub/smbios.h"

namespace zorva {

namespace {

using AP = APPLE_PROPERTIES_PROTOCOL;
using AP32 = EfiApplePropertiesProtocol32;

// Models whose integrated graphics stay powered only for macOS.
constexpr char kSetOsModels[][15] = {
    "MacBookPro11,3", "MacBookPro11,5", "MacBookPro13,3", "MacBookPro14,3",
    "MacBookPro15,1", "MacBookPro15,3", "MacBookPro16,1", "MacBookPro16,4",
};

EFI_STATUS get_all_properties(AP *properties, void *buffer, UINT32 *size) {
  return fw_protocol_call(properties, &AP::GetAll, &AP32::GetAll, buffer, size);
}

void retrieve_apple_device_properties(boot_params *bp) {
  AP *properties = nullptr;
  if (EFI_ERROR(fw_locate_protocol(&properties)) || !properties) return;
  if (fw_field(properties, &AP::Version, &AP32::Version) != APPLE_PROPERTIES_VERSION) {
    stub_printk("\0013ERROR: Unsupported properties proto version\n");
    return;
  }

  UINT32 size = 0;
  (void)get_all_properties(properties, nullptr, &size);
  if (size == 0) return;

  for (;;) {
    void *pool = nullptr;
    if (EFI_ERROR(fw_allocate_pool(EfiLoaderData, sizeof(setup_data) + size, &pool))) {
      stub_printk("\0013ERROR: Failed to allocate memory for 'properties'\n");
      return;
    }
    auto *node = static_cast<setup_data *>(pool);
    const EFI_STATUS status = get_all_properties(properties, node + 1, &size);
    if (status == EFI_BUFFER_TOO_SMALL) {
      (void)fw_free_pool(node);
      continue;
    }
    // Only a blob the firmware said it wrote is handed over.
    if (EFI_ERROR(status)) {
      (void)fw_free_pool(node);
      return;
    }
    node->next = 0;
    node->type = SETUP_APPLE_PROPERTIES;
    node->len = size;
    stub_append_setup_data(bp, node);
    return;
  }
}

// The product name of SMBIOS type 1: through the protocol, else from the SMBIOS 2 table.
const char *product_name() {
  constexpr uint8_t kSystemInformation = 1;
  constexpr uint8_t kProductNameIndex = 5;
  const uint8_t *end = nullptr;
  const SmbiosHeader *record = stub_smbios_record(kSystemInformation);
  if (!record) record = stub_smbios2_record(kSystemInformation, &end);
  if (!record || record->length <= kProductNameIndex) return nullptr;
  return stub_smbios_string(record, reinterpret_cast<const uint8_t *>(record) + kProductNameIndex, end);
}

bool needs_set_os(const char *model) {
  if (!model) return false;
  for (const char *m : kSetOsModels)
    if (!strcmp(model, m)) return true;
  return false;
}

// 64-bit firmware only: the protocol's members are called without an interface pointer.
void apple_set_os() {
  if (!needs_set_os(product_name())) return;
  APPLE_SET_OS_PROTOCOL *set_os = nullptr;
  if (EFI_ERROR(fw_locate_protocol(&set_os)) || !set_os) return;
  if (set_os->Version >= 2 && EFI_ERROR(set_os->SetOsVendor("Apple Inc.")))
    stub_printk("\0013ERROR: Failed to set OS vendor via apple_set_os\n");
  if (set_os->Version >= 1 && EFI_ERROR(set_os->SetOsVersion("Mac OS X 10.9")))
    stub_printk("\0013ERROR: Failed to set OS version via apple_set_os\n");
}

}  // namespace

bool stub_is_apple_firmware() {
  const CHAR16 *vendor = stub_firmware_vendor();
  return vendor && memcmp(vendor, u"Apple", sizeof(u"Apple")) == 0;
}

void stub_apple_quirks(boot_params *bp) {
  retrieve_apple_device_properties(bp);
  if (stub_native_firmware) apple_set_os();
}

}  // namespace zorva
