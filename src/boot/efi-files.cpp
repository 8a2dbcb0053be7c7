// Files and directories (see efi-files.h).
//
// Firmware behaviour worth knowing here:
// - FileSize in the information record is only what the directory entry says; a file may
//   deliver fewer bytes (a truncated or damaged FAT chain), so reads stop at a 0-byte Read.
// - Some firmware serves only part of a large Read, or fails large single reads: the file is
//   read in chunks of at most 1 MiB, each landing in the final buffer.
// - Open may hand back a handle even when it fails; it is closed.
// - Reading a directory gives one EFI_FILE_INFO per Read, EFI_BUFFER_TOO_SMALL with the needed
//   size (and no progress) when the buffer cannot hold the next one, and 0 bytes at the end.
//   FAT subdirectories list "." and ".." like any other entry.
#include "boot/efi-files.h"

#include "boot/device-path-util.h"
#include "boot/util.h"

namespace corvane {

EFI_STATUS open_volume(EFI_HANDLE device, EFI_FILE **ret_root) {
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *volume = nullptr;
  EFI_STATUS status = handle_protocol(device, &volume);
  if (status != EFI_SUCCESS) return status;
  EFI_FILE *root = nullptr;
  status = volume->OpenVolume(volume, &root);
  if (status != EFI_SUCCESS) return status;
  *ret_root = root;
  return EFI_SUCCESS;
}

EFI_STATUS get_file_info(EFI_FILE *handle, EFI_FILE_INFO **ret_info) {
  assert_se(handle);
  UINTN size = FILE_INFO_INITIAL_SIZE;
  PoolPtr<EFI_FILE_INFO> info(static_cast<EFI_FILE_INFO *>(xmalloc(size)));
  EFI_STATUS status = handle->GetInfo(handle, &EFI_FILE_INFO::guid, &size, info.get());
  if (status == EFI_BUFFER_TOO_SMALL) {
    info.reset(static_cast<EFI_FILE_INFO *>(xmalloc(size)));
    status = handle->GetInfo(handle, &EFI_FILE_INFO::guid, &size, info.get());
  }
  if (status != EFI_SUCCESS) return status;
  *ret_info = info.release();
  return EFI_SUCCESS;
}

namespace {

// Open read-only; a handle the firmware returns together with a failure is closed.
EFI_STATUS open_read_only(EFI_FILE *dir, const char16_t *name, FileHandle *ret) {
  EFI_FILE *handle = nullptr;
  EFI_STATUS status = dir->Open(dir, &handle, name, EFI_FILE_MODE_READ, 0);
  FileHandle owner(handle);
  if (status != EFI_SUCCESS) return status;
  *ret = std::move(owner);
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS file_read(EFI_FILE *dir, const char16_t *name, uint8_t **ret_contents, size_t *ret_size) {
  assert_se(dir);
  assert_se(name);
  assert_se(ret_contents);

  FileHandle file;
  EFI_STATUS status = open_read_only(dir, name, &file);
  if (status != EFI_SUCCESS) return status;

  uint64_t file_size;
  {
    EFI_FILE_INFO *info = nullptr;
    status = get_file_info(file.get(), &info);
    if (status != EFI_SUCCESS) return status;
    file_size = info->FileSize;
    corvane::free(info);
  }
  if (file_size > FILE_READ_MAX) return EFI_BAD_BUFFER_SIZE;

  // Two zero bytes after the contents, three when the size is odd, so the text ends in
  // both a 0 byte and a whole 0 unit. A file too large for memory is an error, not a halt.
  size_t alloc = file_size + 2 + (file_size & 1);
  void *p = nullptr;
  if (BS->AllocatePool(EfiLoaderData, alloc, &p) != EFI_SUCCESS || !p) return EFI_OUT_OF_RESOURCES;
  PoolPtr<uint8_t> buf(static_cast<uint8_t *>(p));

  size_t total = 0;
  while (total < file_size) {
    size_t remaining = file_size - total < FILE_READ_CHUNK ? file_size - total : FILE_READ_CHUNK;
    UINTN chunk = remaining;
    status = file->Read(file.get(), &chunk, buf.get() + total);
    if (status != EFI_SUCCESS) return status;
    if (chunk == 0) break;  // shorter than announced
    assert_se(chunk <= remaining);
    total += chunk;
  }

  // After the bytes actually read: total <= file_size keeps all three inside the buffer.
  size_t zeros = 2 + (total & 1);
  for (size_t i = 0; i < zeros; i++) buf[total + i] = 0;

  *ret_contents = buf.release();
  if (ret_size) *ret_size = total;
  return EFI_SUCCESS;
}

EFI_STATUS load_file_from_simple_filesystem(const EFI_DEVICE_PATH *device_path, uint8_t **ret_contents,
                                            size_t *ret_size) {
  assert_se(device_path);

  // LocateDevicePath only moves the pointer past the volume's part; the path is not written.
  EFI_DEVICE_PATH *remaining = const_cast<EFI_DEVICE_PATH *>(device_path);
  EFI_HANDLE device = nullptr;
  EFI_STATUS status = BS->LocateDevicePath(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL::guid, &remaining, &device);
  if (status != EFI_SUCCESS) return status;

  // The path names the volume itself, no file on it.
  if (device_path_is_end(remaining)) return EFI_INVALID_PARAMETER;

  EFI_FILE *root_handle = nullptr;
  status = open_volume(device, &root_handle);
  if (status != EFI_SUCCESS) return status;
  FileHandle root(root_handle);

  char16_t *text = nullptr;
  if (device_path_to_str(remaining, &text) != EFI_SUCCESS || !text) return EFI_OUT_OF_RESOURCES;
  PoolPtr<char16_t> name(text);

  return file_read(root.get(), name.get(), ret_contents, ret_size);
}

EFI_STATUS open_directory(EFI_FILE *root, const char16_t *path, EFI_FILE **ret_dir) {
  assert_se(root);

  FileHandle dir;
  EFI_STATUS status = open_read_only(root, path, &dir);
  if (status != EFI_SUCCESS) return status;

  EFI_FILE_INFO *info = nullptr;
  status = get_file_info(dir.get(), &info);
  if (status != EFI_SUCCESS) return status;
  bool is_directory = (info->Attribute & EFI_FILE_DIRECTORY) != 0;
  corvane::free(info);
  if (!is_directory) return EFI_LOAD_ERROR;

  *ret_dir = dir.release();
  return EFI_SUCCESS;
}

EFI_STATUS readdir(EFI_FILE *handle, EFI_FILE_INFO **buffer, size_t *buffer_size) {
  assert_se(handle);
  assert_se(buffer);
  assert_se(buffer_size);

  if (!*buffer) {
    *buffer = static_cast<EFI_FILE_INFO *>(xmalloc(FILE_INFO_INITIAL_SIZE));
    *buffer_size = FILE_INFO_INITIAL_SIZE;
  }

  UINTN size = *buffer_size;
  EFI_STATUS status = handle->Read(handle, &size, *buffer);
  if (status == EFI_BUFFER_TOO_SMALL) {
    // Keep the larger buffer for the following entries.
    corvane::free(*buffer);
    *buffer = static_cast<EFI_FILE_INFO *>(xmalloc(size));
    *buffer_size = size;
    status = handle->Read(handle, &size, *buffer);
  }
  if (status != EFI_SUCCESS) return status;

  if (size == 0) {
    // End of the directory.
    corvane::free(*buffer);
    *buffer = nullptr;
    *buffer_size = 0;
  }
  return EFI_SUCCESS;
}

}  // namespace corvane
