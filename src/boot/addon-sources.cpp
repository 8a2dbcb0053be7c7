// Where add-ons come from: the global directory, the image's drop-in directory and the
// boot loader; and the enrolment walk that trust on first use makes over the two
// directories before anything is loaded.
#include "boot/addons.h"

#include "boot/device-path-util.h"
#include "boot/efi-files.h"
#include "boot/efi-log.h"
#include "boot/extra-dir.h"
#include "boot/pe.h"
#include "boot/printf.h"
#include "boot/util.h"
#include "efi/load-file.h"
#include "fundamental/sort.h"

namespace corvane {

const char16_t *addon_media_filename(const EFI_DEVICE_PATH *dp) {
  assert_se(dp);
  const auto *bytes = reinterpret_cast<const uint8_t *>(dp);
  if (dp->Type != MEDIA_DEVICE_PATH || dp->SubType != MEDIA_VENDOR_DP ||
      device_path_node_length(dp) != ADDON_MEDIA_VENDOR_NODE_LENGTH)
    return nullptr;
  EFI_GUID vendor;
  memcpy(&vendor, bytes + sizeof(EFI_DEVICE_PATH), sizeof(vendor));
  if (vendor != ADDON_MEDIA_VENDOR_GUID) return nullptr;

  const auto *file = reinterpret_cast<const EFI_DEVICE_PATH *>(bytes + ADDON_MEDIA_VENDOR_NODE_LENGTH);
  uint16_t length = device_path_node_length(file);
  if (file->Type != MEDIA_DEVICE_PATH || file->SubType != MEDIA_FILEPATH_DP || length < sizeof(EFI_DEVICE_PATH) ||
      length % 2 != 0)
    return nullptr;

  const auto *path = reinterpret_cast<const char16_t *>(reinterpret_cast<const uint8_t *>(file) + sizeof(EFI_DEVICE_PATH));
  size_t units = length / 2 - 2;
  size_t n = strnlen16(path, units);
  if (n == units || n == 0) return nullptr;  // no NUL inside the node, or empty

  const char16_t *last = path;
  for (size_t i = 0; i < n; i++)
    if (path[i] == u'\\') last = path + i + 1;
  return *last ? last : nullptr;
}

int compare_addon_media(const EFI_DEVICE_PATH *a, const EFI_DEVICE_PATH *b) {
  return strcmp16(addon_media_filename(a), addon_media_filename(b));
}

EFI_STATUS load_addons_from_dir(EFI_FILE *root, const char16_t *prefix, NameList *names) {
  assert_se(root);
  FileHandle dir;
  EFI_STATUS err = open_directory(root, prefix, dir.out());
  if (err == EFI_NOT_FOUND) return EFI_SUCCESS;  // no add-ons here
  if (EFI_ERROR(err)) return log_error(err, "Failed to open addons directory '%ls': %m", prefix);

  PoolPtr<EFI_FILE_INFO> dirent;
  size_t dirent_size = 0;
  for (;;) {
    EFI_FILE_INFO *entry = dirent.release();
    err = readdir(dir.get(), &entry, &dirent_size);
    dirent.reset(entry);
    if (EFI_ERROR(err)) return log_error(err, "Failed to read addons directory of loaded image: %m");
    if (!entry) return EFI_SUCCESS;
    if (!dir_entry_wanted(entry, ADDON_SUFFIX, nullptr)) continue;
    err = names->append(entry->FileName);
    if (EFI_ERROR(err)) return err;
  }
}

EFI_STATUS load_addons(EFI_HANDLE stub_image, const EFI_LOADED_IMAGE_PROTOCOL *loaded_image, const char16_t *prefix,
                       TofuContext *tofu, Measured *parameters_measured, const char *uname, AddonResults *results) {
  assert_se(stub_image);
  assert_se(loaded_image);

  if (!loaded_image->DeviceHandle) return EFI_SUCCESS;
  FileHandle root;
  EFI_STATUS err = open_volume(loaded_image->DeviceHandle, root.out());
  if (err == EFI_UNSUPPORTED) return EFI_SUCCESS;  // no file system on that device
  if (EFI_ERROR(err)) return log_error(err, "Unable to open root directory: %m");

  NameList names;
  err = load_addons_from_dir(root.get(), prefix, &names);
  if (EFI_ERROR(err) || names.n == 0) return err;
  sort_pointer_array(names.items, names.n, compare_file_names_2);

  for (size_t i = 0; i < names.n; i++) {
    PoolPtr<char16_t> path(xasprintf("%ls\\%ls", prefix, names.items[i]));
    PoolPtr<EFI_DEVICE_PATH> addon_path;
    err = make_file_device_path(loaded_image->DeviceHandle, path.get(), addon_path.out());
    if (EFI_ERROR(err)) return log_error(err, "Error making device path for %ls: %m", path.get());
    err = load_addon(stub_image, addon_path.get(), names.items[i], root.get(), path.get(), tofu,
                     parameters_measured, uname, results);
    if (EFI_ERROR(err)) return err;
  }
  return EFI_SUCCESS;
}

EFI_STATUS load_entry_addons(EFI_HANDLE stub_image, Measured *parameters_measured, const char *uname,
                             AddonResults *results) {
  PoolPtr<EFI_HANDLE> handles;
  UINTN n_handles = 0;
  EFI_STATUS err = BS->LocateHandleBuffer(ByProtocol, &EFI_LOAD_FILE2_PROTOCOL::guid, nullptr, &n_handles,
                                          handles.out());
  if (err == EFI_NOT_FOUND) return EFI_SUCCESS;
  if (EFI_ERROR(err)) return log_error(err, "Failed to find addons passed by the boot loader: %m");

  // The device paths stay the firmware's.
  PoolPtr<const EFI_DEVICE_PATH *> paths(xnew<const EFI_DEVICE_PATH *>(n_handles));
  size_t n_paths = 0;
  for (UINTN i = 0; i < n_handles; i++) {
    EFI_DEVICE_PATH *dp = nullptr;
    if (EFI_ERROR(handle_protocol(handles[i], &dp)) || !addon_media_filename(dp)) continue;
    paths[n_paths++] = dp;
  }
  handles.reset();

  // Of several add-ons with one file name only the first in sorted order is loaded.
  sort_pointer_array(paths.get(), n_paths, compare_addon_media);
  size_t kept = 0;
  for (size_t i = 0; i < n_paths; i++) {
    if (kept > 0 && strcmp16(addon_media_filename(paths[i]), addon_media_filename(paths[kept - 1])) == 0) {
      log_debug(EFI_SUCCESS, "Ignoring duplicate addon %ls.", addon_media_filename(paths[i]));
      continue;
    }
    paths[kept++] = paths[i];
  }

  for (size_t i = 0; i < kept; i++) {
    err = load_addon(stub_image, paths[i], addon_media_filename(paths[i]), nullptr, nullptr, nullptr,
                     parameters_measured, uname, results);
    if (EFI_ERROR(err)) return err;
  }
  return EFI_SUCCESS;
}

void enroll_addons_dir(EFI_FILE *root, const char16_t *prefix, const char *uname, TofuContext *tofu) {
  NameList names;
  if (EFI_ERROR(load_addons_from_dir(root, prefix, &names))) {
    tofu->not_all_addons_seen = true;
    return;
  }
  sort_pointer_array(names.items, names.n, compare_file_names_2);

  for (size_t i = 0; i < names.n; i++) {
    PoolPtr<char16_t> path(xasprintf("%ls\\%ls", prefix, names.items[i]));
    uint8_t *raw = nullptr;
    size_t size = 0;
    EFI_STATUS err = file_read(root, path.get(), &raw, &size);
    if (EFI_ERROR(err)) {
      log_error(err, "Failed to read '%ls': %m", path.get());
      tofu->not_all_addons_seen = true;
      continue;
    }
    PoolPtr<uint8_t> buffer(raw);
    const std::span<const uint8_t> file(buffer.get(), size);

    // Signed add-ons never need trust; the rest only when they would be used.
    bool has_signature = false;
    SectionExtent sections[UKI_SECTION_TABLE_SIZE] = {};
    if (EFI_ERROR(pe_buffer_has_signature(file, &has_signature)) || has_signature) continue;
    if (EFI_ERROR(pe_buffer_locate_sections(file, sections))) continue;
    if (!addon_is_usable(sections, file, /*in_file=*/true, uname, path.get(), LOG_DEBUG)) continue;
    tofu_enroll(tofu, file, path.get());
  }
}

void enroll_all_addons(const EFI_LOADED_IMAGE_PROTOCOL *loaded_image, const char *uname, TofuContext *tofu) {
  assert_se(loaded_image);
  assert_se(tofu);

  if (!loaded_image->DeviceHandle) {
    tofu->no_full_directory_access = true;
    tofu_commit(tofu);
    return;
  }
  FileHandle root;
  EFI_STATUS err = open_volume(loaded_image->DeviceHandle, root.out());
  if (err == EFI_UNSUPPORTED) {
    tofu->no_full_directory_access = true;
  } else if (EFI_ERROR(err)) {
    log_error(err, "Unable to open root directory, no addons can be trusted on first use: %m");
    tofu->not_all_addons_seen = true;
  }
  if (!root) {
    tofu_commit(tofu);
    return;
  }

  enroll_addons_dir(root.get(), GLOBAL_ADDONS_DIR, uname, tofu);
  PoolPtr<char16_t> dropin(extra_dir_path_from_image_path(loaded_image->FilePath));
  if (!dropin)
    tofu->no_full_directory_access = true;
  else
    enroll_addons_dir(root.get(), dropin.get(), uname, tofu);

  if (tofu->state == TOFU_STATE_ENROLLING) tofu_commit(tofu);
}

void load_all_addons(EFI_HANDLE stub_image, const EFI_LOADED_IMAGE_PROTOCOL *loaded_image, TofuContext *tofu,
                     const char *uname, Measured *parameters_measured, AddonResults *results) {
  assert_se(loaded_image);
  assert_se(tofu);
  assert_se(results);

  if (tofu->state == TOFU_STATE_ENROLLING) enroll_all_addons(loaded_image, uname, tofu);

  EFI_STATUS err = load_addons(stub_image, loaded_image, GLOBAL_ADDONS_DIR, tofu, parameters_measured, uname, results);
  if (EFI_ERROR(err)) log_error(err, "Error loading global addons, ignoring: %m");

  PoolPtr<char16_t> dropin(extra_dir_path_from_image_path(loaded_image->FilePath));
  if (dropin) {
    err = load_addons(stub_image, loaded_image, dropin.get(), tofu, parameters_measured, uname, results);
    if (EFI_ERROR(err)) log_error(err, "Error loading UKI-specific addons, ignoring: %m");
  }

  err = load_entry_addons(stub_image, parameters_measured, uname, results);
  if (EFI_ERROR(err)) log_error(err, "Error loading entry-specific addons, ignoring: %m");
}

}  // namespace corvane
