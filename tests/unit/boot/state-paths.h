// Device-path nodes and GUID texts for the partition and boot-state tests, and a GPT
// writer for layouts no tool here makes (sectors larger than 512 bytes).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "efi/efi.h"
#include "efi/gpt.h"
#include "tests/fakes/fake-disk.h"

namespace state_test {

inline void put_node(std::vector<uint8_t> &dp, uint8_t type, uint8_t subtype, const std::vector<uint8_t> &payload) {
  const size_t length = 4 + payload.size();
  dp.insert(dp.end(), {type, subtype, uint8_t(length), uint8_t(length >> 8)});
  dp.insert(dp.end(), payload.begin(), payload.end());
}

template <class T>
void put_le(std::vector<uint8_t> &v, T value) {
  for (size_t i = 0; i < sizeof(T); i++) v.push_back(uint8_t(uint64_t(value) >> (8 * i)));
}

// PciRoot(0)/Pci(1f,2)/Sata(0,0,0), as OVMF names a q35 disk: the disk's own path.
inline std::vector<uint8_t> disk_path() {
  std::vector<uint8_t> dp, acpi, pci, sata;
  put_le<uint32_t>(acpi, 0x0a0341d0);
  put_le<uint32_t>(acpi, 0);
  put_node(dp, ACPI_DEVICE_PATH, ACPI_DP, acpi);
  pci = {0x02, 0x1f};
  put_node(dp, HARDWARE_DEVICE_PATH, 0x01, pci);
  sata = {0, 0, 0xff, 0xff, 0, 0};
  put_node(dp, MESSAGING_DEVICE_PATH, 0x12, sata);
  put_node(dp, END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {});
  return dp;
}

inline std::vector<uint8_t> hd_node(uint32_t number, uint64_t start, uint64_t size, const EFI_GUID &guid) {
  std::vector<uint8_t> payload;
  put_le(payload, number);
  put_le(payload, start);
  put_le(payload, size);
  const auto *g = reinterpret_cast<const uint8_t *>(&guid);
  payload.insert(payload.end(), g, g + 16);
  payload.push_back(MBR_TYPE_EFI_PARTITION_TABLE_HEADER);
  payload.push_back(SIGNATURE_TYPE_GUID);
  std::vector<uint8_t> node;
  put_node(node, MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, payload);
  return node;
}

inline std::vector<uint8_t> cdrom_node(uint64_t start, uint64_t size) {
  std::vector<uint8_t> payload;
  put_le<uint32_t>(payload, 1);
  put_le(payload, start);
  put_le(payload, size);
  std::vector<uint8_t> node;
  put_node(node, MEDIA_DEVICE_PATH, MEDIA_CDROM_DP, payload);
  return node;
}

// The disk path followed by the nodes, then an end node (an end-of-instance node when
// instance_end is set).
inline std::vector<uint8_t> path_of(std::initializer_list<std::vector<uint8_t>> nodes, bool instance_end = false) {
  std::vector<uint8_t> dp = disk_path();
  dp.resize(dp.size() - 4);
  for (const auto &n : nodes) dp.insert(dp.end(), n.begin(), n.end());
  put_node(dp, END_DEVICE_PATH_TYPE, instance_end ? END_INSTANCE_DEVICE_PATH_SUBTYPE : END_ENTIRE_DEVICE_PATH_SUBTYPE,
           {});
  return dp;
}

// The 8-4-4-4-12 upper-case text of a GUID stored in its 16 bytes.
inline std::string guid_text(const uint8_t *bytes) {
  EFI_GUID g;
  std::memcpy(&g, bytes, sizeof(g));
  char s[40];
  std::snprintf(s, sizeof(s), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return s;
}

inline bool parse_guid(const char *text, EFI_GUID *g) {
  unsigned d[11];
  if (std::sscanf(text, "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &d[0], &d[1], &d[2], &d[3], &d[4], &d[5], &d[6],
                  &d[7], &d[8], &d[9], &d[10]) != 11)
    return false;
  g->Data1 = d[0];
  g->Data2 = uint16_t(d[1]);
  g->Data3 = uint16_t(d[2]);
  for (int i = 0; i < 8; i++) g->Data4[i] = uint8_t(d[3 + i]);
  return true;
}

// Bytes of a hexadecimal text (golden vectors).
inline std::vector<uint8_t> hex(const char *s) {
  std::vector<uint8_t> b;
  for (; s[0] && s[1]; s += 2) b.push_back(uint8_t(std::stoul(std::string(s, 2), nullptr, 16)));
  return b;
}

inline std::u16string utf16(const std::string &s) { return std::u16string(s.begin(), s.end()); }

struct GptEntrySpec {
  EFI_GUID type;
  EFI_GUID unique;
  uint64_t first, last;
};

// Primary header at sector 1 with 128 entries from sector 2, backup at the last sector
// with its entries before it.
inline void write_gpt(std::vector<uint8_t> &image, uint32_t sector, std::initializer_list<GptEntrySpec> specs) {
  const uint64_t last = image.size() / sector - 1;
  std::vector<uint8_t> array(128 * sizeof(EFI_PARTITION_ENTRY));
  size_t i = 0;
  for (const GptEntrySpec &s : specs) {
    EFI_PARTITION_ENTRY e{};
    e.PartitionTypeGUID = s.type;
    e.UniquePartitionGUID = s.unique;
    e.StartingLBA = s.first;
    e.EndingLBA = s.last;
    std::memcpy(array.data() + i++ * sizeof(e), &e, sizeof(e));
  }
  const uint64_t array_sectors = (array.size() + sector - 1) / sector;
  auto header = [&](uint64_t my, uint64_t alternate, uint64_t entries) {
    EFI_PARTITION_TABLE_HEADER h{};
    h.Signature = EFI_PTAB_HEADER_ID;
    h.Revision = EFI_PTAB_REVISION_1_0;
    h.HeaderSize = sizeof(h);
    h.MyLBA = my;
    h.AlternateLBA = alternate;
    h.FirstUsableLBA = 2 + array_sectors;
    h.LastUsableLBA = last - 1 - array_sectors;
    h.PartitionEntryLBA = entries;
    h.NumberOfPartitionEntries = 128;
    h.SizeOfPartitionEntry = sizeof(EFI_PARTITION_ENTRY);
    h.PartitionEntryArrayCRC32 = fake::crc32(array.data(), array.size());
    h.HeaderCRC32 = fake::crc32(&h, sizeof(h));
    std::memcpy(image.data() + my * sector, &h, sizeof(h));
    std::memcpy(image.data() + entries * sector, array.data(), array.size());
  };
  header(1, last, 2);
  header(last, 1, last - array_sectors);
}

}  // namespace state_test
