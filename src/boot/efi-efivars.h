// EFI variable access through RT: write a UTF-16 text, write raw bytes, read a whole value.
//
// API summary
//   efivar_set_str16(vendor, name, value)  stores value with its 0 unit (2 * (units + 1)
//                                          bytes); a null value deletes the variable.
//   efivar_set_raw(vendor, name, buf, size)  stores exactly these bytes; size 0 deletes.
//   efivar_get_raw(vendor, name, &attr, &buf, &size)  reads a variable of any size into a
//                                          new pool buffer; each out argument may be null.
// Both writers use boot-service and runtime access, volatile (attributes 6); variables with
// other attributes are written by their owners through RT->SetVariable directly.
//
// Firmware statuses pass through unchanged; callers decide whether to log or ignore them.
// Note that on OVMF deleting (size 0) with attributes 6 fails with EFI_INVALID_PARAMETER when
// the variable exists with other attributes: only attributes 0 delete regardless.
#pragma once

#include <cstddef>
#include <cstdint>

#include "efi/efi.h"

namespace corvane {

// Boot-service and runtime access, volatile: what both writers use.
inline constexpr UINT32 EFIVAR_ATTRIBUTES_VOLATILE_RT = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

[[nodiscard]] EFI_STATUS efivar_set_str16(const EFI_GUID &vendor, const char16_t *name, const char16_t *value);

// A null buf with a non-zero size halts ("buf || size == 0").
[[nodiscard]] EFI_STATUS efivar_set_raw(const EFI_GUID &vendor, const char16_t *name, const void *buf,
                                        size_t size);

// On success: *ret_attr gets the attributes, *ret_size the value's size, *ret_buf a pool
// buffer (the caller frees it) holding the value followed by two zero bytes not counted in
// the size, so a text value is terminated as 8-bit and as UTF-16 text. A variable of size 0
// gives attributes 0, a null buffer and size 0. On failure nothing is written.
[[nodiscard]] EFI_STATUS efivar_get_raw(const EFI_GUID &vendor, const char16_t *name, uint32_t *ret_attr,
                                        uint8_t **ret_buf, size_t *ret_size);

}  // namespace corvane
