// SMBIOS tables for host tests: builders for structures, and FakeSmbios, which puts SMBIOS 3
// and SMBIOS 2 entry points with their structure tables into a FakeFirmware's configuration
// table.
//
// Entry points and tables live in memory below 2 GiB (a SMBIOS 2 entry point holds a 32-bit
// address), each placed so that its last byte is followed by an inaccessible page: a read
// past the end faults at once, sanitizer or not.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "efi/smbios.h"
#include "tests/fakes/fake-firmware.h"

namespace fake {

using Bytes = std::vector<uint8_t>;

// One structure: header (type, length = 4 + formatted.size(), handle), the formatted bytes
// after the header, then the strings, each with its NUL, and the set's final NUL (two NULs
// when there are no strings).
Bytes smbios_structure(uint8_t type, const Bytes &formatted, const std::vector<std::string> &strings,
                       uint16_t handle = 0);
// Type 11 with its count byte and the strings.
Bytes smbios_oem_strings(const std::vector<std::string> &strings, uint16_t handle = 0);
// Type 127.
Bytes smbios_end_of_table(uint16_t handle = 0xfeff);
// The concatenation of the given pieces.
Bytes concat(std::initializer_list<Bytes> pieces);

// A copy of bytes that ends right before an inaccessible page, below 2 GiB. Move-only.
class GuardedBytes {
 public:
  GuardedBytes() = default;
  explicit GuardedBytes(std::span<const uint8_t> bytes);
  GuardedBytes(GuardedBytes &&o) noexcept;
  GuardedBytes &operator=(GuardedBytes &&o) noexcept;
  GuardedBytes(const GuardedBytes &) = delete;
  GuardedBytes &operator=(const GuardedBytes &) = delete;
  ~GuardedBytes();

  uint8_t *data() const { return data_; }
  size_t size() const { return size_; }

 private:
  void *map_ = nullptr;
  size_t map_size_ = 0;
  uint8_t *data_ = nullptr;
  size_t size_ = 0;
};

// Keeps what it installed alive and removes its configuration-table entries when destroyed
// (so it must not outlive the FakeFirmware).
class FakeSmbios {
 public:
  FakeSmbios() = default;
  FakeSmbios(const FakeSmbios &) = delete;
  FakeSmbios &operator=(const FakeSmbios &) = delete;
  ~FakeSmbios();

  // The SMBIOS 3 entry point for table, with TableMaximumSize = max_size (the table's size
  // by default) and the given entry-point length byte.
  SMBIOS_TABLE_3_0_ENTRY_POINT *install_v3(FakeFirmware &fw, std::span<const uint8_t> table,
                                           int64_t max_size = -1, uint8_t entry_point_length = 24);
  // The SMBIOS 2 entry point, with TableLength = length (the table's size by default).
  SMBIOS_TABLE_ENTRY_POINT *install_v2(FakeFirmware &fw, std::span<const uint8_t> table, int32_t length = -1,
                                       uint8_t entry_point_length = 31);
  // Where the last installed table lies.
  const uint8_t *table() const { return table_; }

 private:
  void installed(FakeFirmware &fw, const EFI_GUID &guid, void *entry_point);

  std::vector<GuardedBytes> items_;
  const uint8_t *table_ = nullptr;
  struct Entry {
    FakeFirmware *fw;
    EFI_GUID guid;
    void *entry_point;
  };
  std::vector<Entry> entries_;
};

}  // namespace fake
