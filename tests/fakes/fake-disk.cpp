/*
 * Serves disk reads from an image in memory and publishes the protocols that lead to it. install
 * must come before install_partition, which extends the first path stored. Both register
 * interfaces through add, whose list the destructor walks backwards to remove them, so the
 * firmware must still exist then.
 */
#include "tests/fakes/fake-disk.h"

#include <cstring>

#include "tests/fakes/fake-files.h"

namespace fake {

uint32_t crc32(const void *data, size_t size) {
  const auto *p = static_cast<const uint8_t *>(data);
  uint32_t crc = 0xffffffffu;
  for (size_t i = 0; i < size; i++) {
    crc ^= p[i];
    // The subtraction gives all ones when the low bit is set and 0 otherwise, so the polynomial is
    // applied only for a set bit.
    for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

FakeDisk::FakeDisk(std::vector<uint8_t> image_bytes, uint32_t block_size) : image(std::move(image_bytes)) {
  media.MediaId = 1;
  media.MediaPresent = 1;
  media.BlockSize = block_size;
  media.IoAlign = 0;
  // A trailing partial block is not counted: 1300 bytes in blocks of 512 give 2 blocks and a
  // LastBlock of 1.
  media.LastBlock = image.size() / block_size - 1;
  io_.disk = this;
  io_.block_io.Revision = 0x00010000;
  io_.block_io.Media = &media;
  io_.disk_io.Revision = 0x00010000;
  io_.disk_io.ReadDisk = read_disk;
}

FakeDisk::~FakeDisk() {
  for (auto it = installed_.rbegin(); it != installed_.rend(); ++it)
    (void)fw_->UninstallProtocolInterface(it->first, it->second.first, it->second.second);
}

// The first call for a device passes a null *h and gets a new handle back; later calls add their
// protocol to that same handle.
void FakeDisk::add(FakeFirmware &fw, EFI_HANDLE *h, const EFI_GUID &guid, void *iface) {
  fw_ = &fw;
  *h = fw.install(guid, iface, *h);
  installed_.push_back({*h, {&guid, iface}});
}

EFI_HANDLE FakeDisk::install(FakeFirmware &fw, std::vector<uint8_t> device_path) {
  // The firmware keeps a pointer to these bytes, so each path sits in its own allocation and stays
  // put when paths_ grows.
  paths_.push_back(std::make_unique<std::vector<uint8_t>>(std::move(device_path)));
  EFI_HANDLE h = nullptr;
  add(fw, &h, EFI_BLOCK_IO_PROTOCOL::guid, &io_.block_io);
  add(fw, &h, EFI_DISK_IO_PROTOCOL::guid, &io_.disk_io);
  add(fw, &h, EFI_DEVICE_PATH_PROTOCOL::guid, paths_.back()->data());
  return h;
}

EFI_HANDLE FakeDisk::install_partition(FakeFirmware &fw, const std::vector<uint8_t> &node) {
  auto path = std::make_unique<std::vector<uint8_t>>(device_path());
  path->resize(path->size() - 4);  // drop the end node
  path->insert(path->end(), node.begin(), node.end());
  path->insert(path->end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  paths_.push_back(std::move(path));

  // One media record serves all partition handles and is copied afresh from media at each install;
  // later changes to media do not reach it by themselves.
  partition_media_ = media;
  partition_media_.LogicalPartition = 1;
  auto io = std::make_unique<EFI_BLOCK_IO_PROTOCOL>();
  io->Revision = 0x00010000;
  io->Media = &partition_media_;
  EFI_HANDLE h = nullptr;
  add(fw, &h, EFI_BLOCK_IO_PROTOCOL::guid, io.get());
  partition_io_.push_back(std::move(io));
  add(fw, &h, EFI_DEVICE_PATH_PROTOCOL::guid, paths_.back()->data());
  return h;
}

EFI_STATUS EFIAPI FakeDisk::read_disk(EFI_DISK_IO_PROTOCOL *self, UINT32 media_id, UINT64 offset, UINTN size,
                                      void *buffer) {
  // disk_io is not the first member of Io, so its offset is subtracted to reach the start of the
  // structure and from there the disk.
  auto *io = reinterpret_cast<Io *>(reinterpret_cast<uint8_t *>(self) - offsetof(Io, disk_io));
  FakeDisk *d = io->disk;
  // Recorded before any check, so refused and failed reads are listed as well.
  d->read_offsets.push_back(offset);
  if (!d->media.MediaPresent) return EFI_NO_MEDIA;
  if (media_id != d->media.MediaId) return EFI_MEDIA_CHANGED;
  if (!buffer) return EFI_INVALID_PARAMETER;
  if (d->read_status != EFI_SUCCESS) return d->read_status;
  for (uint64_t o : d->failing_offsets)
    if (o == offset) return EFI_DEVICE_ERROR;
  // Comparing size with what is left after offset avoids a sum that could overflow. In a 1024-byte
  // image, offset 1000 allows 24 bytes and refuses 25.
  if (offset > d->image.size() || size > d->image.size() - offset) return EFI_INVALID_PARAMETER;
  std::memcpy(buffer, d->image.data() + offset, size);
  return EFI_SUCCESS;
}

EFI_STATUS DiskFirmware::CalculateCrc32(const void *data, UINTN size, UINT32 *crc) {
  if (!data || !crc || size == 0) return EFI_INVALID_PARAMETER;
  *crc = fake::crc32(data, size);
  return EFI_SUCCESS;
}

EFI_STATUS DiskFirmware::LocateDevicePath(const EFI_GUID *protocol, EFI_DEVICE_PATH **path, EFI_HANDLE *device) {
  return locate_device_path(*this, protocol, path, device);
}

EFI_STATUS DiskFirmware::ConnectController(EFI_HANDLE, EFI_HANDLE *, EFI_DEVICE_PATH *, BOOLEAN) {
  // Only counts the call, so a test can tell whether a connect was requested.
  connect_calls++;
  return EFI_SUCCESS;
}

}  // namespace fake
