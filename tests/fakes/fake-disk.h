// A disk for host tests: block I/O and disk I/O protocols over an image held in memory
// (read from a file that sgdisk or xorriso made, or built by the test), installed on a
// handle with a device path, plus partition handles below it as firmware creates them.
//
//   fake::FakeDisk disk(support::read_file(path));
//   EFI_HANDLE whole = disk.install(fw, disk_path);               // the whole disk
//   EFI_HANDLE esp = disk.install_partition(fw, hd_node);          // path = disk path + node
//
// As OVMF's drivers: ReadDisk of a media id other than the media's is EFI_MEDIA_CHANGED,
// with no media EFI_NO_MEDIA, and a range past the end of the disk EFI_INVALID_PARAMETER.
// The disk uninstalls its handles when destroyed. Partition handles carry block I/O with LogicalPartition set and no disk I/O.
// DiskFirmware adds what partition discovery asks of the boot services: CalculateCrc32,
// LocateDevicePath over the installed device paths and ConnectController (nothing to do).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "efi/block-io.h"
#include "efi/disk-io.h"
#include "tests/fakes/fake-firmware.h"

namespace fake {

// CRC-32 as the GPT and CalculateCrc32 use it (reflected, polynomial 0xEDB88320).
uint32_t crc32(const void *data, size_t size);

class FakeDisk {
 public:
  explicit FakeDisk(std::vector<uint8_t> image, uint32_t block_size = 512);
  // Uninstalls what it installed: destroy it before the FakeFirmware.
  ~FakeDisk();
  FakeDisk(const FakeDisk &) = delete;
  FakeDisk &operator=(const FakeDisk &) = delete;

  // Installs the disk on a new handle with device_path (bytes up to and including its end).
  EFI_HANDLE install(FakeFirmware &fw, std::vector<uint8_t> device_path);
  // A partition handle whose path is the disk's path with node (a whole node) appended.
  EFI_HANDLE install_partition(FakeFirmware &fw, const std::vector<uint8_t> &node);
  const std::vector<uint8_t> &device_path() const { return *paths_.front(); }
  EFI_DISK_IO_PROTOCOL *disk_io() { return &io_.disk_io; }

  std::vector<uint8_t> image;
  EFI_BLOCK_IO_MEDIA media{};
  EFI_STATUS read_status = EFI_SUCCESS;  // every ReadDisk fails so
  std::vector<uint64_t> failing_offsets; // a ReadDisk starting at one of these: EFI_DEVICE_ERROR
  std::vector<uint64_t> read_offsets;    // of every ReadDisk

 private:
  struct Io {
    EFI_BLOCK_IO_PROTOCOL block_io;
    EFI_DISK_IO_PROTOCOL disk_io;
    FakeDisk *disk;
  };
  static EFI_STATUS EFIAPI read_disk(EFI_DISK_IO_PROTOCOL *self, UINT32 media_id, UINT64 offset, UINTN size,
                                     void *buffer);

  void add(FakeFirmware &fw, EFI_HANDLE *h, const EFI_GUID &guid, void *iface);

  FakeFirmware *fw_ = nullptr;
  std::vector<std::pair<EFI_HANDLE, std::pair<const EFI_GUID *, void *>>> installed_;
  Io io_{};
  EFI_BLOCK_IO_MEDIA partition_media_{};
  std::vector<std::unique_ptr<EFI_BLOCK_IO_PROTOCOL>> partition_io_;
  std::vector<std::unique_ptr<std::vector<uint8_t>>> paths_;
};

class DiskFirmware : public FakeFirmware {
 public:
  EFI_STATUS CalculateCrc32(const void *data, UINTN size, UINT32 *crc) override;
  EFI_STATUS LocateDevicePath(const EFI_GUID *protocol, EFI_DEVICE_PATH **path, EFI_HANDLE *device) override;
  EFI_STATUS ConnectController(EFI_HANDLE controller, EFI_HANDLE *driver, EFI_DEVICE_PATH *remaining,
                               BOOLEAN recursive) override;
  unsigned connect_calls = 0;
};

}  // namespace fake
