#include "boot/loader-variables.h"

#include "boot/device-path-util.h"
#include "boot/efi-efivars.h"
#include "boot/efi-log.h"
#include "boot/measure.h"
#include "boot/part-discovery.h"
#include "boot/printf.h"
#include "boot/stub-variables.h"
#include "boot/util.h"
#include "efi/hii-database.h"
#include "efi/tcg2.h"
#include "fundamental/little-endian.h"

namespace corvane {

namespace {

constexpr size_t KEYBOARD_LAYOUT_HEADER = sizeof(EFI_HII_KEYBOARD_LAYOUT) - 1;  // 22: a length above it has a header

bool variable_present(const char16_t *name) {
  uint8_t *data = nullptr;
  if (EFI_ERROR(efivar_get_raw(LOADER_VENDOR_GUID, name, nullptr, &data, nullptr))) return false;
  free(data);
  return true;
}

// Makes the value (make returns a new string or null) and writes it, unless the variable
// is there already.
template <class Make>
void set_if_absent(const char16_t *name, Make make) {
  if (variable_present(name)) return;
  PoolPtr<char16_t> value(make());
  if (value) (void)efivar_set_str16(LOADER_VENDOR_GUID, name, value.get());
}

}  // namespace

uint32_t tpm_get_active_pcr_banks() {
  EFI_TCG2_VERSION version{};
  EFI_TCG2_PROTOCOL *tcg = tcg2_interface_check(&version);
  if (!tcg) return 0;
  if (version.Major == 0 || (version.Major == 1 && version.Minor == 0)) {
    log_debug(EFI_SUCCESS, "TCG protocol too old for GetActivePcrBanks(), returning wildcard bank information.");
    return 0xffffffff;
  }
  uint32_t banks = 0;
  EFI_STATUS err = tcg->GetActivePcrBanks(tcg, &banks);
  if (EFI_ERROR(err)) {
    log_warning(err, "Failed to get TPM2 active PCR banks, assuming none: %m");
    return 0;
  }
  return banks;
}

char16_t *hii_query_keyboard_layout_language() {
  EFI_HII_DATABASE_PROTOCOL *hii = nullptr;
  EFI_STATUS err = locate_protocol(&hii);
  if (EFI_ERROR(err)) {
    log_debug(err, "HII database protocol not available, ignoring: %m");
    return nullptr;
  }

  uint16_t length = 0;
  err = hii->GetKeyboardLayout(hii, nullptr, &length, nullptr);
  if (err != EFI_BUFFER_TOO_SMALL) {
    log_debug(err, "Initial GetKeyboardLayout did not report required buffer size, ignoring: %m");
    return nullptr;
  }
  if (length <= KEYBOARD_LAYOUT_HEADER) {
    log_debug(EFI_SUCCESS, "Reported keyboard layout size %u is smaller than the header, ignoring.", unsigned(length));
    return nullptr;
  }

  PoolPtr<uint8_t> buffer(static_cast<uint8_t *>(xmalloc(length)));
  err = hii->GetKeyboardLayout(hii, nullptr, &length, reinterpret_cast<EFI_HII_KEYBOARD_LAYOUT *>(buffer.get()));
  if (EFI_ERROR(err)) {
    log_debug(err, "Failed to retrieve current keyboard layout, ignoring: %m");
    return nullptr;
  }
  if (length <= KEYBOARD_LAYOUT_HEADER) {
    log_debug(EFI_SUCCESS, "Reported keyboard layout size %u shrank below the header, ignoring.", unsigned(length));
    return nullptr;
  }
  EFI_HII_KEYBOARD_LAYOUT layout;
  memcpy(&layout, buffer.get(), sizeof(layout));
  if (layout.LayoutLength != length) {
    log_debug(EFI_SUCCESS, "Keyboard layout reports inconsistent LayoutLength %u vs %u, ignoring.",
              unsigned(layout.LayoutLength), unsigned(length));
    return nullptr;
  }
  const uint32_t offset = layout.LayoutDescriptorStringOffset;
  if (offset > length || length - offset <= 1) {
    log_debug(EFI_SUCCESS, "Keyboard layout descriptor string offset %u out of bounds (length %u), ignoring.", offset,
              unsigned(length));
    return nullptr;
  }
  const uint8_t *strings = buffer.get() + offset;
  if (load_le16(strings) == 0) {
    log_debug(EFI_SUCCESS, "Keyboard layout has no description strings, ignoring.");
    return nullptr;
  }

  // "en-US English (US)": the tag ends at the first blank.
  const size_t units = (length - offset) / 2 - 1;
  const uint8_t *text = strings + 2;
  size_t blank = 0;
  while (blank < units && load_le16(text + 2 * blank) != u' ') blank++;
  if (blank == units) {
    log_debug(EFI_SUCCESS, "Keyboard layout language tag is not terminated by a space, ignoring.");
    return nullptr;
  }
  if (blank == 0) {
    log_debug(EFI_SUCCESS, "Keyboard layout language tag is empty, ignoring.");
    return nullptr;
  }
  char16_t *tag = xnew<char16_t>(blank + 1);
  for (size_t i = 0; i < blank; i++) tag[i] = load_le16(text + 2 * i);
  tag[blank] = 0;
  return tag;
}

void export_common_variables(const EFI_LOADED_IMAGE_PROTOCOL *loaded_image) {
  assert_se(loaded_image);

  if (loaded_image->DeviceHandle) {
    set_if_absent(u"LoaderDevicePartUUID", [&] { return disk_get_part_uuid(loaded_image->DeviceHandle); });
    set_if_absent(u"LoaderDeviceURL", [&] { return device_get_url(loaded_image->DeviceHandle); });
  }
  if (loaded_image->FilePath)
    set_if_absent(u"LoaderImageIdentifier", [&]() -> char16_t * {
      char16_t *text = nullptr;
      return EFI_ERROR(device_path_to_str(loaded_image->FilePath, &text)) ? nullptr : text;
    });
  // Firmware that names no vendor gets no LoaderFirmwareInfo.
  set_if_absent(u"LoaderFirmwareInfo", []() -> char16_t * {
    if (!ST->FirmwareVendor) return nullptr;
    return xasprintf("%ls %u.%02u", ST->FirmwareVendor, ST->FirmwareRevision >> 16, ST->FirmwareRevision & 0xffff);
  });
  set_if_absent(u"LoaderFirmwareType",
                [] { return xasprintf("UEFI %u.%02u", ST->Hdr.Revision >> 16, ST->Hdr.Revision & 0xffff); });
  set_if_absent(u"LoaderTpm2ActivePcrBanks", [] { return xasprintf("0x%08x", tpm_get_active_pcr_banks()); });
  set_if_absent(u"LoaderKeyboardLayout", [] { return hii_query_keyboard_layout_language(); });
}

}  // namespace corvane
