// Publishing the combined initrd through LoadFile2 on the vendor media device path.
#include "boot/initrd.h"

#include "boot/efi-log.h"

namespace corvane {

const InitrdMediaDevicePath initrd_media_device_path = {
    {{MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}}, ZORVA_EFI_INITRD_MEDIA_GUID},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH), 0}},
};

namespace {

constexpr unsigned REMOVE_ATTEMPTS = 16;

EFI_DEVICE_PATH *media_path() {
  // The firmware's interfaces take non-const pointers; nothing writes through them.
  return reinterpret_cast<EFI_DEVICE_PATH *>(const_cast<InitrdMediaDevicePath *>(&initrd_media_device_path));
}

// Removes the device path of every older publication, so that LocateDevicePath finds ours.
// The old handles keep their LoadFile2 protocol: without the path nobody finds it.
EFI_STATUS remove_older_publications() {
  for (unsigned attempt = 0; attempt < REMOVE_ATTEMPTS; attempt++) {
    // LocateDevicePath moves the pointer it is given past the matched part: pass a copy.
    EFI_DEVICE_PATH *dp = media_path();
    EFI_HANDLE handle = nullptr;
    EFI_STATUS err = BS->LocateDevicePath(&EFI_LOAD_FILE2_PROTOCOL::guid, &dp, &handle);
    if (err == EFI_NOT_FOUND) return EFI_SUCCESS;
    if (EFI_ERROR(err)) return log_debug(err, "Failed to locate ZORVA_INITRD_MEDIA device: %m");

    EFI_DEVICE_PATH *old_path = nullptr;
    err = handle_protocol(handle, &old_path);
    if (EFI_ERROR(err))
      return log_debug(err, "Failed to acquire DevicePath protocol on ZORVA_INITRD_MEDIA device: %m");

    err = BS->UninstallMultipleProtocolInterfaces(handle, &EFI_DEVICE_PATH_PROTOCOL::guid, old_path, nullptr);
    if (EFI_ERROR(err)) return log_debug(err, "Unable to release DevicePath protocol from old handle: %m");

    log_debug(EFI_SUCCESS, "Successfully unregistered previous ZORVA_INITRD_MEDIA device.");
  }
  return log_debug(EFI_DEVICE_ERROR, "Unable to free ZORVA_INITRD_MEDIA device path after %u attempts, giving up.",
                   REMOVE_ATTEMPTS);
}

}  // namespace

EFI_STATUS EFIAPI initrd_load_file2(EFI_LOAD_FILE2_PROTOCOL *this_, EFI_DEVICE_PATH *file_path, BOOLEAN boot_policy,
                                    UINTN *buffer_size, void *buffer) {
  if (!buffer_size || !file_path) return EFI_INVALID_PARAMETER;
  if (!this_) return EFI_INVALID_PARAMETER;
  if (boot_policy) return EFI_UNSUPPORTED;

  auto *loader = reinterpret_cast<InitrdLoader *>(this_);
  if (loader->length == 0 || !loader->address) return EFI_NOT_FOUND;

  if (!buffer || *buffer_size < loader->length) {
    *buffer_size = loader->length;
    return EFI_BUFFER_TOO_SMALL;
  }
  memcpy(buffer, loader->address, loader->length);
  *buffer_size = loader->length;
  return EFI_SUCCESS;
}

EFI_STATUS initrd_register(const iovec &initrd, EFI_HANDLE *ret_initrd_handle) {
  assert_se(iovec_is_set(initrd));
  assert_se(ret_initrd_handle && !*ret_initrd_handle);

  EFI_STATUS err = remove_older_publications();
  if (EFI_ERROR(err)) return err;

  PoolPtr<InitrdLoader> loader(xnew<InitrdLoader>());
  *loader = InitrdLoader{{initrd_load_file2}, initrd.iov_base, initrd.iov_len};

  EFI_HANDLE handle = nullptr;
  err = BS->InstallMultipleProtocolInterfaces(&handle, &EFI_DEVICE_PATH_PROTOCOL::guid, media_path(),
                                              &EFI_LOAD_FILE2_PROTOCOL::guid, loader.get(), nullptr);
  if (EFI_ERROR(err)) return log_debug(err, "Failed to install new initrd device: %m");

  (void)loader.release();
  *ret_initrd_handle = handle;
  log_debug(EFI_SUCCESS, "Installed new initrd of size %zu.", initrd.iov_len);
  return EFI_SUCCESS;
}

EFI_STATUS initrd_unregister(EFI_HANDLE initrd_handle) {
  if (!initrd_handle) return EFI_SUCCESS;

  EFI_LOAD_FILE2_PROTOCOL *load_file = nullptr;
  EFI_STATUS err = handle_protocol(initrd_handle, &load_file);
  if (EFI_ERROR(err)) return log_debug(err, "Failed to acquire LoadFile2 protocol on our own initrd handle: %m");

  (void)BS->UninstallMultipleProtocolInterfaces(initrd_handle, &EFI_DEVICE_PATH_PROTOCOL::guid, media_path(),
                                                nullptr);

  err = BS->UninstallMultipleProtocolInterfaces(initrd_handle, &EFI_LOAD_FILE2_PROTOCOL::guid, load_file, nullptr);
  if (EFI_ERROR(err))
    return log_debug(err, "Failed to uninstall LoadFile2 protocol from our own initrd handle: %m");

  free(load_file);
  return EFI_SUCCESS;
}

}  // namespace corvane
