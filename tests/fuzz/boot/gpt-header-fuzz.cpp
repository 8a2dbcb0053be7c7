// Any bytes as the first sectors of a disk: read_gpt_entries at every sector size either
// refuses the header or hands out an entry array of exactly the size the header announces.
// The CRCs are made right first, so the fuzzer reaches the checks behind them.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "boot/part-discovery.h"
#include "tests/fuzz/common/fuzz-firmware.h"

namespace {

std::vector<uint8_t> disk;

uint32_t crc32(const uint8_t *p, size_t n) {
  uint32_t crc = 0xffffffffu;
  for (size_t i = 0; i < n; i++) {
    crc ^= p[i];
    for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

EFI_STATUS EFIAPI read_disk(EFI_DISK_IO_PROTOCOL *, UINT32, UINT64 offset, UINTN size, void *buffer) {
  if (offset > disk.size() || size > disk.size() - offset) return EFI_INVALID_PARAMETER;
  std::memcpy(buffer, disk.data() + offset, size);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI calculate_crc32(const void *data, UINTN size, UINT32 *crc) {
  if (!data || !crc || size == 0) return EFI_INVALID_PARAMETER;
  *crc = crc32(static_cast<const uint8_t *>(data), size);
  return EFI_SUCCESS;
}

// Rewrites the CRCs of the header at offset where the header's own fields allow it.
void fix_crcs(size_t offset, uint32_t block_size) {
  if (disk.size() < offset + corvane::GPT_HEADER_SIZE) return;
  EFI_PARTITION_TABLE_HEADER h;
  std::memcpy(&h, disk.data() + offset, sizeof(h));
  const uint64_t array = uint64_t(h.SizeOfPartitionEntry) * h.NumberOfPartitionEntries;
  if (h.PartitionEntryLBA < disk.size() / block_size && array <= disk.size() - h.PartitionEntryLBA * block_size &&
      array > 0)
    h.PartitionEntryArrayCRC32 = crc32(disk.data() + h.PartitionEntryLBA * block_size, array);
  h.HeaderCRC32 = 0;
  std::memcpy(disk.data() + offset, &h, sizeof(h));
  if (h.HeaderSize >= sizeof(h) && h.HeaderSize <= corvane::GPT_HEADER_SIZE)
    h.HeaderCRC32 = crc32(disk.data() + offset, h.HeaderSize);
  std::memcpy(disk.data() + offset, &h, sizeof(h));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static fuzz::MinimalFirmware fw;
  fw.install();
  fw.bs.CalculateCrc32 = calculate_crc32;
  EFI_DISK_IO_PROTOCOL disk_io{0x00010000, read_disk, nullptr};

  for (uint32_t block_size = 512; block_size <= 4096; block_size *= 2) {
    disk.assign(data, data + size);
    fix_crcs(block_size, block_size);
    uint8_t header[corvane::GPT_HEADER_SIZE];
    uint8_t *entries = nullptr;
    uint64_t backup = 0;
    if (corvane::read_gpt_entries(&disk_io, 0, block_size, 1, &backup, header, &entries) != EFI_SUCCESS) {
      if (entries) std::abort();
      continue;
    }
    EFI_PARTITION_TABLE_HEADER h;
    std::memcpy(&h, header, sizeof(h));
    const size_t n = size_t(h.SizeOfPartitionEntry) * h.NumberOfPartitionEntries;
    if (n == 0 || n > corvane::GPT_ENTRY_ARRAY_MAX) std::abort();
    // The whole array is readable: ASan reports a short allocation.
    unsigned sum = 0;
    for (size_t i = 0; i < n; i++) sum += entries[i];
    if (sum > n * 255) std::abort();
    corvane::free(entries);
  }
  return 0;
}
