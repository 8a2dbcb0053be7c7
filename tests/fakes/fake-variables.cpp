// The variable store of the fake: GetVariable, SetVariable and GetNextVariableName with the
// checks the UEFI specification asks for and OVMF's variable driver makes.
//
// Where OVMF surprises:
// - Rewriting an existing variable with different attributes fails with
//   EFI_INVALID_PARAMETER and leaves it alone. This also holds for deletion: SetVariable with
//   size 0 deletes only when the attributes match or are 0, so "delete with attributes 6" of a
//   variable stored with attributes 3 fails. Attributes without boot-service or runtime access
//   (0, or non-volatile alone) delete whatever the size.
// - Deleting, or writing size 0 to, a variable that does not exist is EFI_NOT_FOUND.
// - Runtime access without boot-service access is EFI_INVALID_PARAMETER.
// - Names are compared exactly (case-sensitive), with their vendor GUID; an empty name is
//   EFI_NOT_FOUND for GetVariable and EFI_INVALID_PARAMETER for SetVariable.
// - GetVariable with a buffer too small (size 0 and no buffer included) returns
//   EFI_BUFFER_TOO_SMALL with the needed size, and the attributes when asked for them.
// - The deprecated count-based authenticated writes (0x10) are EFI_UNSUPPORTED. Time-based
//   authenticated writes (0x20) need a signed descriptor that the fake does not verify: it
//   refuses them with EFI_SECURITY_VIOLATION, which OVMF answers for any it cannot verify.
// - A variable (header, name and data) larger than the store's limit is
//   EFI_INVALID_PARAMETER; hardware error records need non-volatile, boot-service and runtime
//   access.
// - GetNextVariableName wants the previous name NUL-terminated within *size bytes, and a
//   name that is not in the store is EFI_INVALID_PARAMETER; the end is EFI_NOT_FOUND.
// Variables are not hidden after ExitBootServices: the fake does not model runtime.
#include <algorithm>
#include <cstring>

#include "tests/fakes/fake-firmware.h"

namespace fake {
namespace {

constexpr UINT32 ATTR_NV = EFI_VARIABLE_NON_VOLATILE;
constexpr UINT32 ATTR_BS = EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr UINT32 ATTR_RT = EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32 ATTR_HR = EFI_VARIABLE_HARDWARE_ERROR_RECORD;
constexpr UINT32 ATTR_AUTH_COUNT = 0x10;  // EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS, deprecated
constexpr UINT32 ATTR_AUTH_TIME = EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;
constexpr UINT32 ATTR_APPEND = EFI_VARIABLE_APPEND_WRITE;
constexpr UINT32 ATTR_VALID = ATTR_NV | ATTR_BS | ATTR_RT | ATTR_HR | ATTR_AUTH_COUNT | ATTR_AUTH_TIME | ATTR_APPEND;

size_t name_units(const CHAR16 *name) {
  size_t n = 0;
  while (name[n]) n++;
  return n;
}

}  // namespace

const StoredVariable *FakeFirmware::find_variable(const EFI_GUID &vendor, std::u16string_view name) const {
  for (const StoredVariable &v : variables)
    if (v.vendor == vendor && v.name == name) return &v;
  return nullptr;
}

void FakeFirmware::put_variable(const EFI_GUID &vendor, std::u16string name, UINT32 attributes,
                                std::vector<uint8_t> data) {
  for (StoredVariable &v : variables)
    if (v.vendor == vendor && v.name == name) {
      v.attributes = attributes & ~ATTR_APPEND;
      v.data = std::move(data);
      return;
    }
  variables.push_back({std::move(name), vendor, attributes & ~ATTR_APPEND, std::move(data)});
}

EFI_STATUS FakeFirmware::GetVariable(const CHAR16 *name, const EFI_GUID *vendor, UINT32 *attributes, UINTN *size,
                                     void *data) {
  get_variable_calls++;
  if (!name || !vendor || !size) return EFI_INVALID_PARAMETER;
  if (name[0] == 0) return EFI_NOT_FOUND;
  const StoredVariable *v = find_variable(*vendor, std::u16string_view(name, name_units(name)));
  if (!v) return EFI_NOT_FOUND;
  if (*size < v->data.size()) {
    *size = v->data.size();
    if (attributes) *attributes = v->attributes;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (!data && !v->data.empty()) return EFI_INVALID_PARAMETER;
  if (!v->data.empty()) std::memcpy(data, v->data.data(), v->data.size());
  *size = v->data.size();
  if (attributes) *attributes = v->attributes;
  return EFI_SUCCESS;
}

EFI_STATUS FakeFirmware::SetVariable(const CHAR16 *name, const EFI_GUID *vendor, UINT32 attributes, UINTN size,
                                     const void *data) {
  set_variable_calls++;
  if (!name || !vendor || name[0] == 0) return EFI_INVALID_PARAMETER;
  if (size != 0 && !data) return EFI_INVALID_PARAMETER;
  if (attributes & ~ATTR_VALID) return EFI_INVALID_PARAMETER;
  if (attributes & ATTR_AUTH_COUNT) return EFI_UNSUPPORTED;
  if (attributes & ATTR_AUTH_TIME) return EFI_SECURITY_VIOLATION;
  if ((attributes & (ATTR_BS | ATTR_RT)) == ATTR_RT) return EFI_INVALID_PARAMETER;
  if ((attributes & ATTR_HR) && (attributes & (ATTR_NV | ATTR_BS | ATTR_RT)) != (ATTR_NV | ATTR_BS | ATTR_RT))
    return EFI_INVALID_PARAMETER;
  size_t units = name_units(name);
  if (size > max_variable_size || (units + 1) * sizeof(CHAR16) > max_variable_size - size)
    return EFI_INVALID_PARAMETER;

  std::u16string key(name, units);
  auto it = std::find_if(variables.begin(), variables.end(),
                         [&](const StoredVariable &v) { return v.vendor == *vendor && v.name == key; });
  bool exists = it != variables.end();
  if (exists && attributes != 0 && (attributes & ~ATTR_APPEND) != it->attributes) return EFI_INVALID_PARAMETER;

  const uint8_t *bytes = static_cast<const uint8_t *>(data);
  bool append = (attributes & ATTR_APPEND) != 0;
  bool no_access = (attributes & (ATTR_BS | ATTR_RT)) == 0;
  if (append && size == 0 && !no_access) return EFI_SUCCESS;  // appending nothing changes nothing
  if (no_access || size == 0) {
    if (!exists) return EFI_NOT_FOUND;
    variables.erase(it);
    return EFI_SUCCESS;
  }
  if (exists && append) {
    if (it->data.size() + size + (units + 1) * sizeof(CHAR16) > max_variable_size) return EFI_INVALID_PARAMETER;
    it->data.insert(it->data.end(), bytes, bytes + size);
    return EFI_SUCCESS;
  }
  std::vector<uint8_t> value(bytes, bytes + size);
  if (exists) {
    it->data = std::move(value);
    return EFI_SUCCESS;
  }
  variables.push_back({std::move(key), *vendor, attributes & ~ATTR_APPEND, std::move(value)});
  return EFI_SUCCESS;
}

EFI_STATUS FakeFirmware::GetNextVariableName(UINTN *size, CHAR16 *name, EFI_GUID *vendor) {
  if (!size || !name || !vendor) return EFI_INVALID_PARAMETER;
  size_t max_units = *size / sizeof(CHAR16);
  size_t units = 0;
  while (units < max_units && name[units]) units++;
  if (units == max_units) return EFI_INVALID_PARAMETER;  // no NUL within *size bytes

  size_t next = 0;
  if (units > 0) {
    std::u16string_view previous(name, units);
    auto it = std::find_if(variables.begin(), variables.end(),
                           [&](const StoredVariable &v) { return v.vendor == *vendor && v.name == previous; });
    if (it == variables.end()) return EFI_INVALID_PARAMETER;
    next = static_cast<size_t>(it - variables.begin()) + 1;
  }
  if (next >= variables.size()) return EFI_NOT_FOUND;

  const StoredVariable &v = variables[next];
  UINTN needed = (v.name.size() + 1) * sizeof(CHAR16);
  if (*size < needed) {
    *size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(name, v.name.c_str(), needed);
  *vendor = v.vendor;
  *size = needed;
  return EFI_SUCCESS;
}

}  // namespace fake
