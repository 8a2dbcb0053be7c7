// Partition discovery: which partition of which disk the stub was loaded from, read from
// the disk's GUID partition table through the block I/O and disk I/O protocols.
//
// API summary
//   GPT_HEADER_SIZE                     the header copy read_gpt_entries hands out (512).
//   GPT_ENTRY_ARRAY_MAX                 the largest entry array a header may announce.
//   read_gpt_entries(disk_io, media_id, block_size, lba, &backup_lba, header, &entries)
//                                       one validated header and its entry array.
//   find_device(type, device, &path)    path of the partition of that type on the disk
//                                       holding device.
//   disk_get_part_uuid(device)          unique GUID of device's partition as upper-case text.
//   disk_get_part_uuid_eltorito(path)   the same for an El Torito boot image: the ESP of
//                                       the disc's GPT that starts where the image starts.
// Failures are debug messages; results are pool memory the caller frees.
#pragma once

#include <cstddef>
#include <cstdint>

#include "efi/disk-io.h"
#include "efi/efi.h"
#include "efi/gpt.h"

namespace corvane {

inline constexpr size_t GPT_HEADER_SIZE = 512;
// 1024 entries of 1 KiB: far beyond any table a partitioning tool writes, small enough that
// a damaged header cannot make the stub halt on an allocation.
inline constexpr size_t GPT_ENTRY_ARRAY_MAX = size_t(1) << 20;

// Reads the header at lba and its entry array. ret_backup_lba (may be null) receives the
// header's AlternateLBA as soon as the header was read, valid or not. Statuses: the read's,
// EFI_INVALID_PARAMETER for an offset that overflows, EFI_VOLUME_CORRUPTED for a header that
// is not valid (an entry array over GPT_ENTRY_ARRAY_MAX included), EFI_CRC_ERROR for an
// entry array that does not match its CRC. On success header (GPT_HEADER_SIZE bytes) and
// *ret_entries (SizeOfPartitionEntry x NumberOfPartitionEntries bytes) are filled.
[[nodiscard]] EFI_STATUS read_gpt_entries(EFI_DISK_IO_PROTOCOL *disk_io, uint32_t media_id, uint32_t block_size,
                                          uint64_t lba, uint64_t *ret_backup_lba, uint8_t *header,
                                          uint8_t **ret_entries);

// EFI_NOT_FOUND when the device path has no hard-drive node, the disk is unsuitable, no GPT
// is valid or none of its entries is of that type; other failures pass through.
[[nodiscard]] EFI_STATUS find_device(const EFI_GUID &type, EFI_HANDLE device, EFI_DEVICE_PATH **ret_device_path);

char16_t *disk_get_part_uuid(EFI_HANDLE device);
char16_t *disk_get_part_uuid_eltorito(const EFI_DEVICE_PATH *dp);

}  // namespace corvane
