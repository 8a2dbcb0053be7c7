// Files and directories through the simple file system and file protocols.
//
// API summary
//   open_volume(device, &root)           root directory of the volume on device.
//   get_file_info(handle, &info)          the EFI_FILE_INFO record of an open handle.
//   file_read(dir, name, &buf, &size)     a whole file (name relative to dir) in one new
//                                         pool buffer, read in chunks of at most 1 MiB.
//   load_file_from_simple_filesystem(dp, &buf, &size)  the same for a file named by a
//                                         complete device path (volume, then file-path nodes).
//   open_directory(root, path, &dir)      a directory opened for reading.
//   readdir(dir, &info, &info_size)       the next entry of a directory, reusing one buffer.
//   FileHandle                            move-only owner that closes a handle.
//
// Files come back followed by two zero bytes (three when the size read is odd), so they
// serve as 8-bit or UTF-16 text directly; the size reported excludes them. Files and
// directories are opened read-only. Handles and buffers are written to the out arguments
// only on success, and then belong to the caller; every failure closes what it opened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "efi/efi.h"

namespace corvane {

inline constexpr uint64_t FILE_READ_MAX = uint64_t(1) << 34;   // 16 GiB
inline constexpr size_t FILE_READ_CHUNK = size_t(1) << 20;    // 1 MiB per Read
inline constexpr size_t FILE_INFO_INITIAL_SIZE = SIZE_OF_EFI_FILE_INFO + 256 * sizeof(CHAR16);  // 592

// Owner of an open file handle: the destructor closes it.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(EFI_FILE *f) : f_(f) {}
  FileHandle(const FileHandle &) = delete;
  FileHandle &operator=(const FileHandle &) = delete;
  FileHandle(FileHandle &&o) : f_(o.release()) {}
  FileHandle &operator=(FileHandle &&o) {
    if (this != &o) reset(o.release());
    return *this;
  }
  ~FileHandle() { reset(); }

  EFI_FILE *get() const { return f_; }
  EFI_FILE *operator->() const { return f_; }
  explicit operator bool() const { return f_ != nullptr; }
  [[nodiscard]] EFI_FILE *release() { return std::exchange(f_, nullptr); }
  // Closes what is held (Close's status is of no use: the handle is gone either way).
  void reset(EFI_FILE *f = nullptr) {
    EFI_FILE *old = std::exchange(f_, f);
    if (old) (void)old->Close(old);
  }
  // For firmware out-parameters: closes what is held and returns where to store the new one.
  EFI_FILE **out() {
    reset();
    return &f_;
  }

 private:
  EFI_FILE *f_ = nullptr;
};

// HandleProtocol(device, simple file system) and OpenVolume; statuses pass unchanged.
[[nodiscard]] EFI_STATUS open_volume(EFI_HANDLE device, EFI_FILE **ret_root);

// GetInfo into 592 bytes, then once into the size the firmware asks for. A null handle halts.
[[nodiscard]] EFI_STATUS get_file_info(EFI_FILE *handle, EFI_FILE_INFO **ret_info);

// Statuses: the firmware's (Open, GetInfo, Read); EFI_BAD_BUFFER_SIZE for a file over
// 16 GiB; EFI_OUT_OF_RESOURCES when the buffer cannot be allocated. A file shorter than its
// FileSize yields what it delivered. Null dir or name halts; ret_size may be null.
[[nodiscard]] EFI_STATUS file_read(EFI_FILE *dir, const char16_t *name, uint8_t **ret_contents, size_t *ret_size);

// As file_read, on the volume found by LocateDevicePath. EFI_OUT_OF_RESOURCES when the file
// part cannot be turned into text, EFI_INVALID_PARAMETER when the path has no file part.
[[nodiscard]] EFI_STATUS load_file_from_simple_filesystem(const EFI_DEVICE_PATH *device_path, uint8_t **ret_contents,
                                                          size_t *ret_size);

// EFI_LOAD_ERROR when path is not a directory. A null root halts.
[[nodiscard]] EFI_STATUS open_directory(EFI_FILE *root, const char16_t *path, EFI_FILE **ret_dir);

// Start with *buffer null and *buffer_size 0 and keep passing both back. On EFI_SUCCESS the
// buffer holds the next entry, or is null (size 0, already freed) at the end of the
// directory. After a failure, and when stopping early, the caller frees the buffer.
// A null handle halts.
[[nodiscard]] EFI_STATUS readdir(EFI_FILE *handle, EFI_FILE_INFO **buffer, size_t *buffer_size);

}  // namespace corvane
