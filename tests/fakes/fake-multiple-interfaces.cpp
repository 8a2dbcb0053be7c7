// The variadic protocol members of the fake (see fake-multiple-interfaces.h).
#include "tests/fakes/fake-multiple-interfaces.h"

#include <utility>
#include <vector>

#include "tests/fakes/fake-files.h"

namespace fake {
namespace {

using Pairs = std::vector<std::pair<const EFI_GUID *, void *>>;

// The UEFI x64 variadic list: GUID pointer, interface, ..., a null GUID pointer.
Pairs read_pairs(__builtin_ms_va_list ap) {
  Pairs pairs;
  for (;;) {
    auto *guid = __builtin_va_arg(ap, const EFI_GUID *);
    if (!guid) break;
    pairs.emplace_back(guid, __builtin_va_arg(ap, void *));
  }
  return pairs;
}

// Whether some handle already carries exactly this device path.
bool device_path_taken(FakeFirmware &fw, void *interface) {
  auto *path = static_cast<EFI_DEVICE_PATH *>(interface);
  EFI_HANDLE device = nullptr;
  if (locate_device_path(fw, &EFI_DEVICE_PATH_PROTOCOL::guid, &path, &device) != EFI_SUCCESS) return false;
  return path->Type == END_DEVICE_PATH_TYPE && path->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}

EFI_STATUS install_pairs(EFI_HANDLE *handle, const Pairs &pairs) {
  FakeFirmware &fw = *FakeFirmware::active();
  if (!handle) return EFI_INVALID_PARAMETER;
  for (auto &[guid, interface] : pairs)
    if (*guid == EFI_DEVICE_PATH_PROTOCOL::guid && interface && device_path_taken(fw, interface))
      return EFI_ALREADY_STARTED;

  EFI_HANDLE h = *handle;
  for (size_t i = 0; i < pairs.size(); i++) {
    EFI_STATUS s = fw.InstallProtocolInterface(&h, pairs[i].first, EFI_NATIVE_INTERFACE, pairs[i].second);
    if (s != EFI_SUCCESS) {
      while (i-- > 0) fw.UninstallProtocolInterface(h, pairs[i].first, pairs[i].second);
      return s;
    }
  }
  *handle = h;
  return EFI_SUCCESS;
}

EFI_STATUS uninstall_pairs(EFI_HANDLE handle, const Pairs &pairs) {
  FakeFirmware &fw = *FakeFirmware::active();
  for (size_t i = 0; i < pairs.size(); i++) {
    if (fw.UninstallProtocolInterface(handle, pairs[i].first, pairs[i].second) != EFI_SUCCESS) {
      // Put the pairs removed so far back.
      while (i-- > 0) fw.InstallProtocolInterface(&handle, pairs[i].first, EFI_NATIVE_INTERFACE, pairs[i].second);
      return EFI_INVALID_PARAMETER;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI install_multiple(EFI_HANDLE *handle, ...) {
  __builtin_ms_va_list ap;
  __builtin_ms_va_start(ap, handle);
  Pairs pairs = read_pairs(ap);
  __builtin_ms_va_end(ap);
  return install_pairs(handle, pairs);
}

EFI_STATUS EFIAPI uninstall_multiple(EFI_HANDLE handle, ...) {
  __builtin_ms_va_list ap;
  __builtin_ms_va_start(ap, handle);
  Pairs pairs = read_pairs(ap);
  __builtin_ms_va_end(ap);
  return uninstall_pairs(handle, pairs);
}

}  // namespace

void enable_multiple_protocol_interfaces(FakeFirmware &fw) {
  fw.boot_services()->InstallMultipleProtocolInterfaces = &install_multiple;
  fw.boot_services()->UninstallMultipleProtocolInterfaces = &uninstall_multiple;
}

}  // namespace fake
