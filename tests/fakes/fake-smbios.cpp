// SMBIOS builders and guarded placement for host tests.
#include "tests/fakes/fake-smbios.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include <gtest/gtest.h>

namespace fake {

Bytes smbios_structure(uint8_t type, const Bytes &formatted, const std::vector<std::string> &strings,
                       uint16_t handle) {
  Bytes b = {type, static_cast<uint8_t>(4 + formatted.size()), static_cast<uint8_t>(handle),
             static_cast<uint8_t>(handle >> 8)};
  b.insert(b.end(), formatted.begin(), formatted.end());
  for (const std::string &s : strings) {
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
  }
  if (strings.empty()) b.push_back(0);
  b.push_back(0);
  return b;
}

Bytes smbios_oem_strings(const std::vector<std::string> &strings, uint16_t handle) {
  return smbios_structure(SMBIOS_TYPE_OEM_STRINGS, {static_cast<uint8_t>(strings.size())}, strings, handle);
}

Bytes smbios_end_of_table(uint16_t handle) { return smbios_structure(SMBIOS_TYPE_END_OF_TABLE, {}, {}, handle); }

Bytes concat(std::initializer_list<Bytes> pieces) {
  Bytes b;
  for (const Bytes &p : pieces) b.insert(b.end(), p.begin(), p.end());
  return b;
}

GuardedBytes::GuardedBytes(std::span<const uint8_t> bytes) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  size_t data_pages = (bytes.size() + page - 1) / page;
  map_size_ = (data_pages + 1) * page;
  map_ = mmap(nullptr, map_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
  if (map_ == MAP_FAILED) {
    ADD_FAILURE() << "mmap below 2 GiB failed";
    map_ = nullptr;
    return;
  }
  auto *guard = static_cast<uint8_t *>(map_) + data_pages * page;
  if (mprotect(guard, page, PROT_NONE) != 0) ADD_FAILURE() << "mprotect of the guard page failed";
  data_ = guard - bytes.size();
  size_ = bytes.size();
  if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
}

GuardedBytes::GuardedBytes(GuardedBytes &&o) noexcept
    : map_(std::exchange(o.map_, nullptr)),
      map_size_(std::exchange(o.map_size_, 0)),
      data_(std::exchange(o.data_, nullptr)),
      size_(std::exchange(o.size_, 0)) {}

GuardedBytes &GuardedBytes::operator=(GuardedBytes &&o) noexcept {
  std::swap(map_, o.map_);
  std::swap(map_size_, o.map_size_);
  std::swap(data_, o.data_);
  std::swap(size_, o.size_);
  return *this;
}

GuardedBytes::~GuardedBytes() {
  if (map_) munmap(map_, map_size_);
  map_ = nullptr;
}

void FakeSmbios::installed(FakeFirmware &fw, const EFI_GUID &guid, void *entry_point) {
  fw.set_configuration_table(guid, entry_point);
  entries_.push_back({&fw, guid, entry_point});
}

FakeSmbios::~FakeSmbios() {
  // Only entries still pointing at our memory: a test may have replaced them since.
  for (const Entry &e : entries_)
    if (e.fw->find_configuration_table(e.guid) == e.entry_point)
      (void)e.fw->InstallConfigurationTable(&e.guid, nullptr);
}

SMBIOS_TABLE_3_0_ENTRY_POINT *FakeSmbios::install_v3(FakeFirmware &fw, std::span<const uint8_t> table,
                                                     int64_t max_size, uint8_t entry_point_length) {
  items_.emplace_back(table);
  table_ = items_.back().data();
  uint64_t address = reinterpret_cast<uintptr_t>(table_);

  SMBIOS_TABLE_3_0_ENTRY_POINT ep{};
  std::memcpy(ep.AnchorString, "_SM3_", 5);
  ep.EntryPointLength = entry_point_length;
  ep.MajorVersion = 3;
  ep.EntryPointRevision = 1;
  ep.TableMaximumSize = static_cast<UINT32>(max_size < 0 ? table.size() : static_cast<uint64_t>(max_size));
  ep.TableAddress = address;
  items_.emplace_back(std::span(reinterpret_cast<const uint8_t *>(&ep), sizeof(ep)));
  auto *placed = reinterpret_cast<SMBIOS_TABLE_3_0_ENTRY_POINT *>(items_.back().data());
  installed(fw, SMBIOS3_TABLE_GUID, placed);
  return placed;
}

SMBIOS_TABLE_ENTRY_POINT *FakeSmbios::install_v2(FakeFirmware &fw, std::span<const uint8_t> table, int32_t length,
                                                 uint8_t entry_point_length) {
  items_.emplace_back(table);
  table_ = items_.back().data();
  uint64_t address = reinterpret_cast<uintptr_t>(table_);
  if (address > UINT32_MAX) ADD_FAILURE() << "SMBIOS 2 table above 4 GiB";

  SMBIOS_TABLE_ENTRY_POINT ep{};
  std::memcpy(ep.AnchorString, "_SM_", 4);
  ep.EntryPointLength = entry_point_length;
  ep.MajorVersion = 2;
  ep.MinorVersion = 8;
  std::memcpy(ep.IntermediateAnchorString, "_DMI_", 5);
  ep.TableLength = static_cast<UINT16>(length < 0 ? table.size() : static_cast<uint32_t>(length));
  ep.TableAddress = static_cast<UINT32>(address);
  // Both checksums make their bytes sum to 0, as firmware writes them.
  auto sum = [](const uint8_t *p, size_t n) {
    uint8_t s = 0;
    for (size_t i = 0; i < n; i++) s = static_cast<uint8_t>(s + p[i]);
    return s;
  };
  const auto *raw = reinterpret_cast<const uint8_t *>(&ep);
  ep.IntermediateChecksum = static_cast<UINT8>(-sum(raw + 16, 15));
  ep.EntryPointStructureChecksum = static_cast<UINT8>(-sum(raw, std::min<size_t>(entry_point_length, sizeof(ep))));
  items_.emplace_back(std::span(reinterpret_cast<const uint8_t *>(&ep), sizeof(ep)));
  auto *placed = reinterpret_cast<SMBIOS_TABLE_ENTRY_POINT *>(items_.back().data());
  installed(fw, SMBIOS_TABLE_GUID, placed);
  return placed;
}

}  // namespace fake
