// An in-memory file system for host tests: a simple-file-system protocol over a tree of
// directories and files, installed on a handle, with knobs for the faults real volumes show.
//
//   fake::FakeFileSystem fs;
//   fs.add_file(u"\\loader\\addons\\a.addon.efi", "MZ...");
//   EFI_HANDLE device = fs.install(fw);
//   ...
//   EXPECT_EQ(fs.open_handles(), 0u);
//
// It behaves as a FAT volume on read-only media under OVMF, or on writable media with
// `writable` set (then see "Writable volumes" below):
// - Paths are backslash-separated, relative to the handle opened from, or absolute with a
//   leading backslash; "." and ".." are understood, empty components are skipped, an empty
//   name opens the handle's own file again. Names match without regard to ASCII letter case.
// - Open of a missing name (or of a name below a file) is EFI_NOT_FOUND; open modes other than
//   read, read-write and read-write-create are EFI_INVALID_PARAMETER, and the write modes are
//   EFI_WRITE_PROTECTED. Write, SetInfo and Flush are EFI_ACCESS_DENIED (handles are read-only);
//   Delete closes the handle and returns EFI_WARN_DELETE_FAILURE.
// - Read of a file delivers up to the end and then 0 bytes; from a position set past the end
//   it is EFI_DEVICE_ERROR. Read of a directory delivers one EFI_FILE_INFO record per call,
//   EFI_BUFFER_TOO_SMALL with the needed size (and no progress) when it does not fit, and 0
//   bytes at the end. Subdirectories list "." and ".." first, as FAT does (dot_entries).
// - GetInfo knows EFI_FILE_INFO and EFI_FILE_SYSTEM_INFO (ReadOnly unless writable, an
//   empty label); others are EFI_UNSUPPORTED. The root's FileName is empty.
// Writable volumes: the write modes open files; with create, a missing last component is
// made (a directory when the attributes say so) in an existing parent. Opening a file
// that carries EFI_FILE_READ_ONLY for writing is EFI_ACCESS_DENIED, and so is Write on a
// handle opened for reading. Write stores at the position and grows the file; Flush and
// Close copy a written file's contents to its `on_disk` bytes (what survives a reset).
// - The file protocol is revision 1: the revision-2 members are null.
// Every handle is tracked: a call on a closed handle is a heap use after free (ASan), Close of
// an unknown handle fails the test, and so does destroying the file system with handles open
// (unless the firmware halted). Destroy it before the FakeFirmware it was installed in.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "efi/efi.h"
#include "tests/fakes/fake-firmware.h"

namespace fake {

// A file or directory. The knobs are plain fields a test sets after adding the node.
struct FakeNode {
  std::u16string name;
  bool directory = false;
  FakeNode *parent = nullptr;
  std::vector<uint8_t> contents;                    // files
  std::vector<std::unique_ptr<FakeNode>> children;  // directories, in listing order
  UINT64 attribute = 0;                             // further EFI_FILE_* bits (read-only, hidden, ...)

  std::optional<UINT64> file_size;       // FileSize reported instead of the real size (a lie)
  EFI_STATUS open_status = EFI_SUCCESS;  // Open of this node fails so
  bool open_returns_handle = false;      // ... and hands out a handle all the same
  EFI_STATUS info_status = EFI_SUCCESS;  // GetInfo fails so
  EFI_STATUS read_status = EFI_SUCCESS;  // Read fails so once the position (file byte, or
  UINT64 read_error_offset = 0;          // directory entry) has reached read_error_offset
  EFI_STATUS write_status = EFI_SUCCESS; // Write fails so (writable volumes)
  EFI_STATUS flush_status = EFI_SUCCESS; // Flush fails so (writable volumes)
  std::optional<std::vector<uint8_t>> on_disk;  // contents as last flushed or closed after a write
};

class FakeFileSystem {
 public:
  FakeFileSystem();
  ~FakeFileSystem();
  FakeFileSystem(const FakeFileSystem &) = delete;
  FakeFileSystem &operator=(const FakeFileSystem &) = delete;

  // Installs the protocol on handle (a new one when null), with device_path (bytes up to and
  // including its end node) as the handle's device-path protocol when not empty.
  EFI_HANDLE install(FakeFirmware &fw, EFI_HANDLE handle = nullptr, std::vector<uint8_t> device_path = {});

  FakeNode &root() { return root_; }
  // Both create missing parent directories; an existing node of that path is returned
  // (add_file replaces its contents).
  FakeNode &add_dir(std::u16string_view path);
  FakeNode &add_file(std::u16string_view path, std::string_view contents);
  FakeNode &add_file(std::u16string_view path, std::vector<uint8_t> contents);
  FakeNode *find(std::u16string_view path);

  size_t open_handles() const { return open_.size(); }

  UINTN read_chunk_cap = UINTN(-1);        // a file Read delivers at most this many bytes
  EFI_STATUS open_volume_status = EFI_SUCCESS;
  bool writable = false;                   // see "Writable volumes" above
  unsigned flush_calls = 0;
  bool dot_entries = true;                 // "." and ".." in subdirectory listings
  std::vector<UINTN> file_read_sizes;      // BufferSize of every file Read, as asked
  unsigned open_calls = 0, close_calls = 0;

  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *protocol() { return &volume_.proto; }

 private:
  struct Volume {
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL proto;
    FakeFileSystem *fs;
  };
  struct OpenFile {
    EFI_FILE_PROTOCOL proto;
    FakeFileSystem *fs;
    FakeNode *node;
    UINT64 position;    // byte of a file, entry of a directory
    bool write = false;  // opened for writing
    bool dirty = false;  // written since the last flush
  };

  static EFI_STATUS EFIAPI open_volume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *self, EFI_FILE_PROTOCOL **root);
  static EFI_STATUS EFIAPI file_open(EFI_FILE_PROTOCOL *self, EFI_FILE_PROTOCOL **handle, const CHAR16 *name,
                                     UINT64 mode, UINT64 attributes);
  static EFI_STATUS EFIAPI file_close(EFI_FILE_PROTOCOL *self);
  static EFI_STATUS EFIAPI file_delete(EFI_FILE_PROTOCOL *self);
  static EFI_STATUS EFIAPI file_read(EFI_FILE_PROTOCOL *self, UINTN *size, void *buffer);
  static EFI_STATUS EFIAPI file_write(EFI_FILE_PROTOCOL *self, UINTN *size, const void *buffer);
  static EFI_STATUS EFIAPI file_get_position(EFI_FILE_PROTOCOL *self, UINT64 *position);
  static EFI_STATUS EFIAPI file_set_position(EFI_FILE_PROTOCOL *self, UINT64 position);
  static EFI_STATUS EFIAPI file_get_info(EFI_FILE_PROTOCOL *self, const EFI_GUID *type, UINTN *size, void *buffer);
  static EFI_STATUS EFIAPI file_set_info(EFI_FILE_PROTOCOL *self, const EFI_GUID *type, UINTN size,
                                         const void *buffer);
  static EFI_STATUS EFIAPI file_flush(EFI_FILE_PROTOCOL *self);

  static OpenFile *from(EFI_FILE_PROTOCOL *self);
  EFI_FILE_PROTOCOL *new_handle(FakeNode *node);
  bool close_handle(OpenFile *f);
  FakeNode *resolve(FakeNode *start, std::u16string_view path) const;
  struct Entry {
    const FakeNode *node;
    std::u16string_view name;
  };
  std::vector<Entry> listing(const FakeNode *dir) const;
  std::vector<uint8_t> info_record(const FakeNode *node, std::u16string_view name) const;
  std::vector<uint8_t> volume_record() const;
  FakeNode *create(FakeNode *start, std::u16string_view path, bool directory);
  EFI_STATUS read_file(OpenFile *f, UINTN *size, void *buffer);
  EFI_STATUS read_directory(OpenFile *f, UINTN *size, void *buffer);

  FakeNode root_;
  Volume volume_{};
  FakeFirmware *fw_ = nullptr;
  std::vector<uint8_t> device_path_;
  std::vector<std::unique_ptr<OpenFile>> open_;
};

// LocateDevicePath as firmware does it, for FakeFirmware subclasses that need it: of the
// handles with protocol whose device path is a node-wise prefix of *path, the longest wins;
// *device is set and *path moved past the matched part. EFI_NOT_FOUND when none matches.
EFI_STATUS locate_device_path(FakeFirmware &fw, const EFI_GUID *protocol, EFI_DEVICE_PATH **path,
                              EFI_HANDLE *device);

}  // namespace fake
