#include "boot/part-discovery.h"

#include "boot/device-path-util.h"
#include "boot/efi-log.h"
#include "boot/util.h"
#include "efi/block-io.h"

namespace corvane {

namespace {

constexpr uint32_t GPT_HEADER_SIZE_MIN = sizeof(EFI_PARTITION_TABLE_HEADER);
constexpr uint32_t GPT_ENTRY_SIZE_MIN = sizeof(EFI_PARTITION_ENTRY);
constexpr uint32_t GPT_ENTRIES_MAX = 1024;

bool crc32_of(const void *data, size_t size, uint32_t *ret) {
  uint32_t crc = 0;
  if (EFI_ERROR(BS->CalculateCrc32(data, size, &crc))) return false;
  *ret = crc;
  return true;
}

bool gpt_header_is_valid(uint8_t *buffer, uint64_t lba) {
  EFI_PARTITION_TABLE_HEADER h;
  memcpy(&h, buffer, sizeof(h));
  if (h.Signature != EFI_PTAB_HEADER_ID) return false;
  if (h.HeaderSize < GPT_HEADER_SIZE_MIN || h.HeaderSize > GPT_HEADER_SIZE) return false;
  if (h.Revision != EFI_PTAB_REVISION_1_0) return false;

  // The CRC covers the header with its own CRC field zeroed.
  const uint32_t stored = h.HeaderCRC32;
  const uint32_t zero = 0;
  memcpy(buffer + offsetof(EFI_PARTITION_TABLE_HEADER, HeaderCRC32), &zero, sizeof(zero));
  uint32_t crc = 0;
  const bool crc_ok = crc32_of(buffer, h.HeaderSize, &crc) && crc == stored;
  memcpy(buffer + offsetof(EFI_PARTITION_TABLE_HEADER, HeaderCRC32), &stored, sizeof(stored));
  if (!crc_ok) return false;

  if (h.MyLBA != lba) return false;
  if (h.SizeOfPartitionEntry < GPT_ENTRY_SIZE_MIN || h.SizeOfPartitionEntry % GPT_ENTRY_SIZE_MIN != 0) return false;
  if (h.NumberOfPartitionEntries < 1 || h.NumberOfPartitionEntries > GPT_ENTRIES_MAX) return false;
  // Bounded before anything is allocated: a header asking for more is a bad header.
  if (uint64_t(h.SizeOfPartitionEntry) * h.NumberOfPartitionEntries > GPT_ENTRY_ARRAY_MAX) return false;
  if (h.FirstUsableLBA < 2 || h.LastUsableLBA < h.FirstUsableLBA) return false;
  return true;
}

EFI_PARTITION_TABLE_HEADER header_fields(const uint8_t *header) {
  EFI_PARTITION_TABLE_HEADER h;
  memcpy(&h, header, sizeof(h));
  return h;
}

EFI_PARTITION_ENTRY entry_at(const uint8_t *entries, const EFI_PARTITION_TABLE_HEADER &h, size_t i) {
  EFI_PARTITION_ENTRY e;
  memcpy(&e, entries + i * h.SizeOfPartitionEntry, sizeof(e));
  return e;
}

char16_t *guid_text(const EFI_GUID &g) {
  return xasprintf("%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2, g.Data3, g.Data4[0],
                   g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
}

bool node_is(const EFI_DEVICE_PATH *dp, uint8_t subtype, size_t size) {
  return dp->Type == MEDIA_DEVICE_PATH && dp->SubType == subtype && device_path_node_length(dp) >= size;
}

bool is_harddrive_node(const EFI_DEVICE_PATH *dp) {
  return node_is(dp, MEDIA_HARDDRIVE_DP, sizeof(HARDDRIVE_DEVICE_PATH));
}

bool is_cdrom_node(const EFI_DEVICE_PATH *dp) { return node_is(dp, MEDIA_CDROM_DP, sizeof(CDROM_DEVICE_PATH)); }

// The last node of the path for which pred holds, end-of-instance nodes walked over.
template <class Pred>
const EFI_DEVICE_PATH *last_node(const EFI_DEVICE_PATH *dp, Pred pred) {
  const EFI_DEVICE_PATH *found = nullptr;
  for (const EFI_DEVICE_PATH *node = dp; !device_path_is_end(node); node = device_path_next_node(node))
    if (pred(node)) found = node;
  return found;
}


EFI_STATUS locate_disk(const EFI_DEVICE_PATH *path, const EFI_DEVICE_PATH *node, EFI_HANDLE *ret_disk) {
  PoolPtr<EFI_DEVICE_PATH> disk_path(device_path_replace_node(path, node, nullptr));
  EFI_DEVICE_PATH *remaining = disk_path.get();
  EFI_HANDLE disk = nullptr;
  EFI_STATUS err = BS->LocateDevicePath(&EFI_BLOCK_IO_PROTOCOL::guid, &remaining, &disk);
  if (EFI_ERROR(err)) return err;
  (void)BS->ConnectController(disk, nullptr, nullptr, true);
  *ret_disk = disk;
  return EFI_SUCCESS;
}

EFI_STATUS try_gpt(const EFI_GUID &type, EFI_DISK_IO_PROTOCOL *disk_io, const EFI_BLOCK_IO_MEDIA &media,
                   HARDDRIVE_DEVICE_PATH *ret_node) {
  uint8_t header[GPT_HEADER_SIZE];
  PoolPtr<uint8_t> entries;
  uint64_t backup_lba = 0;

  EFI_STATUS err = read_gpt_entries(disk_io, media.MediaId, media.BlockSize, 1, &backup_lba, header, entries.out());
  if (EFI_ERROR(err) && err != EFI_NOT_FOUND && backup_lba != 0)
    err = read_gpt_entries(disk_io, media.MediaId, media.BlockSize, backup_lba, nullptr, header, entries.out());
  if (EFI_ERROR(err) && err != EFI_NOT_FOUND && media.LastBlock != backup_lba)
    err = read_gpt_entries(disk_io, media.MediaId, media.BlockSize, media.LastBlock, nullptr, header,
                           entries.out());
  if (EFI_ERROR(err)) return err;

  const EFI_PARTITION_TABLE_HEADER h = header_fields(header);
  const uint64_t last = h.LastUsableLBA < media.LastBlock ? h.LastUsableLBA : media.LastBlock;
  for (size_t i = 0; i < h.NumberOfPartitionEntries; i++) {
    const EFI_PARTITION_ENTRY e = entry_at(entries.get(), h, i);
    if (!(e.PartitionTypeGUID == type)) continue;
    if (e.StartingLBA < h.FirstUsableLBA || e.EndingLBA > last || e.EndingLBA < e.StartingLBA) {
      log_debug(EFI_SUCCESS, "Ignoring partition entry %zu with invalid LBA range %lu-%lu.", i + 1, e.StartingLBA,
                e.EndingLBA);
      continue;
    }
    HARDDRIVE_DEVICE_PATH node{};
    node.Header = {MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP,
                   {uint8_t(sizeof(HARDDRIVE_DEVICE_PATH)), uint8_t(sizeof(HARDDRIVE_DEVICE_PATH) >> 8)}};
    node.PartitionNumber = uint32_t(i + 1);
    node.PartitionStart = e.StartingLBA;
    node.PartitionSize = e.EndingLBA - e.StartingLBA + 1;
    memcpy(node.Signature, &e.UniquePartitionGUID, sizeof(node.Signature));
    node.MBRType = MBR_TYPE_EFI_PARTITION_TABLE_HEADER;
    node.SignatureType = SIGNATURE_TYPE_GUID;
    *ret_node = node;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

}  // namespace

EFI_STATUS read_gpt_entries(EFI_DISK_IO_PROTOCOL *disk_io, uint32_t media_id, uint32_t block_size, uint64_t lba,
                            uint64_t *ret_backup_lba, uint8_t *header, uint8_t **ret_entries) {
  assert_se(disk_io);
  assert_se(header);
  assert_se(ret_entries);

  uint64_t offset = lba;
  if (!MUL_ASSIGN_SAFE(&offset, block_size))
    return log_debug(EFI_INVALID_PARAMETER, "LBA %lu * block size %u overflow: %m", lba, block_size);

  uint8_t buffer[GPT_HEADER_SIZE];
  EFI_STATUS err = disk_io->ReadDisk(disk_io, media_id, offset, sizeof(buffer), buffer);
  if (EFI_ERROR(err)) return log_debug(err, "Failed to read GPT header at LBA %lu: %m", lba);

  const EFI_PARTITION_TABLE_HEADER read = header_fields(buffer);
  if (ret_backup_lba) *ret_backup_lba = read.AlternateLBA;

  if (!gpt_header_is_valid(buffer, lba))
    return log_debug(EFI_VOLUME_CORRUPTED, "GPT header at LBA %lu is not valid: %m", lba);

  const size_t size = size_t(read.SizeOfPartitionEntry) * read.NumberOfPartitionEntries;
  PoolPtr<uint8_t> entries(static_cast<uint8_t *>(xmalloc(size)));

  uint64_t entries_offset = read.PartitionEntryLBA;
  if (!MUL_ASSIGN_SAFE(&entries_offset, block_size))
    return log_debug(EFI_INVALID_PARAMETER, "Partition entry LBA %lu * block size %u overflow: %m",
                     read.PartitionEntryLBA, block_size);
  err = disk_io->ReadDisk(disk_io, media_id, entries_offset, size, entries.get());
  if (EFI_ERROR(err))
    return log_debug(err, "Failed to read GPT partition entries at LBA %lu: %m", read.PartitionEntryLBA);

  uint32_t crc = 0;
  err = BS->CalculateCrc32(entries.get(), size, &crc);
  if (EFI_ERROR(err)) return log_debug(err, "Failed to calculate CRC32 of GPT partition entries: %m");
  if (crc != read.PartitionEntryArrayCRC32)
    return log_debug(EFI_CRC_ERROR, "GPT partition entries CRC32 mismatch (got 0x%08x, expected 0x%08x): %m", crc,
                     read.PartitionEntryArrayCRC32);

  memcpy(header, buffer, GPT_HEADER_SIZE);
  *ret_entries = entries.release();
  return EFI_SUCCESS;
}

EFI_STATUS find_device(const EFI_GUID &type, EFI_HANDLE device, EFI_DEVICE_PATH **ret_device_path) {
  assert_se(device);
  assert_se(ret_device_path);

  EFI_DEVICE_PATH *path = nullptr;
  EFI_STATUS err = handle_protocol(device, &path);
  if (EFI_ERROR(err)) return log_debug(err, "Failed to get device path: %m");

  const EFI_DEVICE_PATH *hd = last_node(path, is_harddrive_node);
  if (!hd) return log_debug(EFI_NOT_FOUND, "No hard drive device path node found.");

  EFI_HANDLE disk = nullptr;
  err = locate_disk(path, hd, &disk);
  if (EFI_ERROR(err)) return log_debug(err, "Failed to locate disk device: %m");

  EFI_BLOCK_IO_PROTOCOL *block_io = nullptr;
  err = handle_protocol(disk, &block_io);
  if (EFI_ERROR(err)) return log_debug(err, "Failed to get block I/O protocol: %m");
  const EFI_BLOCK_IO_MEDIA &media = *block_io->Media;
  if (media.LogicalPartition || !media.MediaPresent || media.LastBlock <= 1 || media.BlockSize < 512 ||
      media.BlockSize > 4096)
    return EFI_NOT_FOUND;

  EFI_DISK_IO_PROTOCOL *disk_io = nullptr;
  err = handle_protocol(disk, &disk_io);
  if (EFI_ERROR(err)) return log_debug(err, "Failed to get disk I/O protocol: %m");

  HARDDRIVE_DEVICE_PATH node{};
  err = try_gpt(type, disk_io, media, &node);
  if (EFI_ERROR(err)) return err;

  *ret_device_path = device_path_replace_node(path, hd, &node.Header);
  return EFI_SUCCESS;
}

char16_t *disk_get_part_uuid(EFI_HANDLE device) {
  if (!device) return nullptr;
  EFI_DEVICE_PATH *path = nullptr;
  if (EFI_ERROR(handle_protocol(device, &path)) || !path) return nullptr;

  for (const EFI_DEVICE_PATH *node = path; !device_path_is_end(node); node = device_path_next_node(node)) {
    if (!is_harddrive_node(node)) continue;
    const auto *hd = reinterpret_cast<const HARDDRIVE_DEVICE_PATH *>(node);
    if (hd->SignatureType != SIGNATURE_TYPE_GUID) continue;
    EFI_GUID guid;
    memcpy(&guid, hd->Signature, sizeof(guid));
    return guid_text(guid);
  }
  return disk_get_part_uuid_eltorito(path);
}

char16_t *disk_get_part_uuid_eltorito(const EFI_DEVICE_PATH *dp) {
  assert_se(dp);

  const EFI_DEVICE_PATH *cd = last_node(dp, is_cdrom_node);
  if (!cd) {
    log_debug(EFI_NOT_FOUND, "No El Torito device path node found.");
    return nullptr;
  }
  CDROM_DEVICE_PATH cdrom;
  memcpy(&cdrom, cd, sizeof(cdrom));

  EFI_HANDLE disk = nullptr;
  EFI_STATUS err = locate_disk(dp, cd, &disk);
  if (EFI_ERROR(err)) {
    log_debug(err, "Failed to locate disk device for El Torito boot: %m");
    return nullptr;
  }
  EFI_BLOCK_IO_PROTOCOL *block_io = nullptr;
  err = handle_protocol(disk, &block_io);
  if (EFI_ERROR(err)) {
    log_debug(err, "Failed to get block I/O protocol for El Torito disk: %m");
    return nullptr;
  }
  const EFI_BLOCK_IO_MEDIA &media = *block_io->Media;
  if (media.LogicalPartition || !media.MediaPresent || media.LastBlock <= 1) {
    log_debug(EFI_SUCCESS, "El Torito disk has unsuitable media (partition=%ls, present=%ls, lastblock=%lu).",
              media.LogicalPartition ? u"yes" : u"no", media.MediaPresent ? u"yes" : u"no", media.LastBlock);
    return nullptr;
  }
  if (!ISPOWEROF2(media.BlockSize) || media.BlockSize < 512 || media.BlockSize > 4096) {
    log_debug(EFI_SUCCESS, "Unexpected El Torito block size %u, skipping.", media.BlockSize);
    return nullptr;
  }
  EFI_DISK_IO_PROTOCOL *disk_io = nullptr;
  err = handle_protocol(disk, &disk_io);
  if (EFI_ERROR(err)) {
    log_debug(err, "Failed to get disk I/O protocol for El Torito disk: %m");
    return nullptr;
  }

  // The disc's GPT may be written for any sector size: the first that yields one wins.
  uint8_t header[GPT_HEADER_SIZE];
  PoolPtr<uint8_t> entries;
  uint32_t sector_size = 0;
  for (uint32_t size = 512; size <= 4096; size *= 2) {
    uint64_t backup_lba = 0;
    err = read_gpt_entries(disk_io, media.MediaId, size, 1, &backup_lba, header, entries.out());
    if (!EFI_ERROR(err)) {
      sector_size = size;
      break;
    }
    if (err != EFI_VOLUME_CORRUPTED)
      log_debug(err, "Failed to read primary GPT header at sector size %u, ignoring: %m", size);
    if (backup_lba == 0) continue;
    err = read_gpt_entries(disk_io, media.MediaId, size, backup_lba, nullptr, header, entries.out());
    if (!EFI_ERROR(err)) {
      sector_size = size;
      break;
    }
    if (err != EFI_VOLUME_CORRUPTED)
      log_debug(err, "Failed to read backup GPT header at sector size %u, ignoring: %m", size);
  }
  if (sector_size == 0) {
    log_debug(EFI_NOT_FOUND, "No valid GPT found on El Torito disk at any sector size.");
    return nullptr;
  }
  const EFI_PARTITION_TABLE_HEADER h = header_fields(header);
  log_debug(EFI_SUCCESS, "Found GPT on El Torito disk with sector size %u, %u partition entries.", sector_size,
            h.NumberOfPartitionEntries);

  uint64_t start = cdrom.PartitionStart;
  if (!MUL_ASSIGN_SAFE(&start, media.BlockSize)) {
    log_debug(EFI_INVALID_PARAMETER, "El Torito start offset overflow.");
    return nullptr;
  }
  for (size_t i = 0; i < h.NumberOfPartitionEntries; i++) {
    const EFI_PARTITION_ENTRY e = entry_at(entries.get(), h, i);
    if (!(e.PartitionTypeGUID == ESP_GUID)) continue;
    uint64_t entry_start = e.StartingLBA;
    if (!MUL_ASSIGN_SAFE(&entry_start, sector_size) || entry_start != start) continue;
    return guid_text(e.UniquePartitionGUID);
  }
  log_debug(EFI_NOT_FOUND, "No ESP partition matches El Torito start offset %lu (block size %u).",
            cdrom.PartitionStart, media.BlockSize);
  return nullptr;
}

}  // namespace corvane
