// EFI variable access (see efi-efivars.h).
#include "boot/efi-efivars.h"

#include "boot/util.h"
#include "fundamental/string-util.h"

namespace corvane {

EFI_STATUS efivar_set_raw(const EFI_GUID &vendor, const char16_t *name, const void *buf, size_t size) {
  assert_se(buf || size == 0);
  return RT->SetVariable(name, &vendor, EFIVAR_ATTRIBUTES_VOLATILE_RT, size, size == 0 ? nullptr : buf);
}

EFI_STATUS efivar_set_str16(const EFI_GUID &vendor, const char16_t *name, const char16_t *value) {
  if (!value) return efivar_set_raw(vendor, name, nullptr, 0);
  return efivar_set_raw(vendor, name, value, (strlen16(value) + 1) * sizeof(char16_t));
}

EFI_STATUS efivar_get_raw(const EFI_GUID &vendor, const char16_t *name, uint32_t *ret_attr, uint8_t **ret_buf,
                          size_t *ret_size) {
  UINTN size = 0;
  EFI_STATUS status = RT->GetVariable(name, &vendor, nullptr, &size, nullptr);
  if (status == EFI_SUCCESS) {
    // Exists and is empty.
    if (ret_attr) *ret_attr = 0;
    if (ret_buf) *ret_buf = nullptr;
    if (ret_size) *ret_size = 0;
    return EFI_SUCCESS;
  }
  if (status != EFI_BUFFER_TOO_SMALL) return status;

  // Room for two zero bytes after the value, so text values come back terminated.
  uint64_t alloc = size;
  assert_se(INC_SAFE(&alloc, 2));
  PoolPtr<uint8_t> buf(static_cast<uint8_t *>(xmalloc(alloc)));
  uint32_t attr = 0;
  status = RT->GetVariable(name, &vendor, ret_attr ? &attr : nullptr, &size, buf.get());
  if (status != EFI_SUCCESS) return status;
  // The firmware may have written fewer bytes than it first announced, never more.
  assert_se(size + 2 <= alloc);
  buf[size] = 0;
  buf[size + 1] = 0;

  if (ret_attr) *ret_attr = attr;
  if (ret_size) *ret_size = size;
  if (ret_buf) *ret_buf = buf.release();
  return EFI_SUCCESS;
}

}  // namespace corvane
