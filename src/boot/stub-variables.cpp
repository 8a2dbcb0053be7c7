#include "boot/stub-variables.h"

#include "boot/device-path-util.h"
#include "boot/efi-efivars.h"
#include "boot/part-discovery.h"
#include "boot/printf.h"
#include "boot/util.h"

#ifndef CORVANE_VERSION_TEXT
#error "CORVANE_VERSION_TEXT must name the stub's version"
#endif

namespace corvane {

namespace {

constexpr char16_t STUB_INFO[] = u"corvane-stub " CORVANE_VERSION_TEXT;

}  // namespace

void export_stub_variables(const EFI_LOADED_IMAGE_PROTOCOL *loaded_image, uint32_t profile) {
  assert_se(loaded_image);

  (void)RT->SetVariable(u"StubInfo", &LOADER_VENDOR_GUID, EFIVAR_ATTRIBUTES_VOLATILE_RT, sizeof(STUB_INFO),
                        STUB_INFO);

  uint8_t features[8];
  for (int i = 0; i < 8; i++) features[i] = static_cast<uint8_t>(STUB_FEATURES >> (8 * i));
  (void)RT->SetVariable(u"StubFeatures", &LOADER_VENDOR_GUID, EFIVAR_ATTRIBUTES_VOLATILE_RT, sizeof(features),
                        features);

  // Formatted from 64 bits: "%lu" reads a 64-bit argument.
  PoolPtr<char16_t> profile_text(xasprintf("%lu", static_cast<uint64_t>(profile)));
  (void)efivar_set_str16(LOADER_VENDOR_GUID, u"StubProfile", profile_text.get());

  if (loaded_image->DeviceHandle) {
    PoolPtr<char16_t> uuid(disk_get_part_uuid(loaded_image->DeviceHandle));
    if (uuid) (void)efivar_set_str16(LOADER_VENDOR_GUID, u"StubDevicePartUUID", uuid.get());
    PoolPtr<char16_t> url(device_get_url(loaded_image->DeviceHandle));
    if (url) (void)efivar_set_str16(LOADER_VENDOR_GUID, u"StubDeviceURL", url.get());
  }

  if (loaded_image->FilePath) {
    char16_t *text = nullptr;
    if (!EFI_ERROR(device_path_to_str(loaded_image->FilePath, &text)) && text) {
      (void)efivar_set_str16(LOADER_VENDOR_GUID, u"StubImageIdentifier", text);
      free(text);
    }
  }
}

}  // namespace corvane
