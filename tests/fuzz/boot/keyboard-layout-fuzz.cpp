// Any bytes as the firmware's current keyboard layout record: the language-tag query
// stays inside the record and returns a tag found in it, or nothing.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "boot/loader-variables.h"
#include "efi/hii-database.h"
#include "tests/fuzz/common/fuzz-firmware.h"

namespace {

std::vector<uint8_t> record;
EFI_HII_DATABASE_PROTOCOL hii{};

EFI_STATUS EFIAPI get_layout(EFI_HII_DATABASE_PROTOCOL *, const EFI_GUID *, UINT16 *length,
                             EFI_HII_KEYBOARD_LAYOUT *out) {
  const uint16_t size = uint16_t(record.size());
  if (*length < size) {
    *length = size;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (!out) return EFI_INVALID_PARAMETER;
  std::memcpy(out, record.data(), size);
  *length = size;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI locate(const EFI_GUID *guid, void *, void **iface) {
  if (!(*guid == EFI_HII_DATABASE_PROTOCOL::guid)) return EFI_NOT_FOUND;
  *iface = &hii;
  return EFI_SUCCESS;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static fuzz::MinimalFirmware fw;
  fw.install();
  fw.bs.LocateProtocol = locate;
  hii.GetKeyboardLayout = get_layout;
  record.assign(data, data + (size > 0xffff ? 0xffff : size));

  char16_t *tag = corvane::hii_query_keyboard_layout_language();
  if (tag) {
    size_t n = 0;
    while (tag[n]) {
      if (tag[n] == u' ') std::abort();
      n++;
    }
    if (2 * n > record.size()) std::abort();  // a unit 0 before the blank may end it early
    corvane::free(tag);
  }
  return 0;
}
