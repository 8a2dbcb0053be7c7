// Memory map reading, leaving boot services with one retry, and the e820 table with its
// extension node.
#include "kernel/efi-stub/e820.h"

#include <cstring>

#include <gtest/gtest.h>

#include "kernel/boot/cpu-seam.h"
#include "kernel/efi-stub/memory-map.h"
#include "tests/unit/kernel/efi-stub/steps-fixture.h"

namespace {

using namespace zorva;

constexpr uint64_t MiB = 1 << 20;

EFI_MEMORY_DESCRIPTOR desc(uint32_t type, uint64_t start, uint64_t pages, uint64_t attr = 0) {
  return {type, 0, start, 0, pages, attr};
}

// n descriptors that cannot merge: alternating types with gaps.
std::vector<EFI_MEMORY_DESCRIPTOR> unmergeable(size_t n) {
  std::vector<EFI_MEMORY_DESCRIPTOR> v;
  for (size_t i = 0; i < n; i++) v.push_back(desc(EfiConventionalMemory, i * 2 * MiB, 1));
  return v;
}

// A firmware with a scripted memory map (which may change between reads) and a scripted
// ExitBootServices.
struct ExitFirmware : fake::FakeFirmware {
  std::vector<EFI_MEMORY_DESCRIPTOR> map;
  std::vector<EFI_MEMORY_DESCRIPTOR> map_after_first_exit;  // empty: unchanged
  UINTN key = 100;
  UINTN desc_size = 48;  // larger than a descriptor, as real firmware may report
  EFI_STATUS probe_status = EFI_BUFFER_TOO_SMALL;
  std::vector<EFI_STATUS> exit_answers;  // consumed in order; then EFI_SUCCESS
  std::vector<UINTN> exit_keys;
  bool table_installed_at_read = false;
  std::vector<void *> pools;  // every pool block handed out

  EFI_STATUS AllocatePool(EFI_MEMORY_TYPE type, UINTN size, void **buffer) override {
    const EFI_STATUS s = FakeFirmware::AllocatePool(type, size, buffer);
    if (s == EFI_SUCCESS) pools.push_back(*buffer);
    return s;
  }
  // Takes the place of map at the next FreePool (allocations change the map).
  std::vector<EFI_MEMORY_DESCRIPTOR> map_after_free;
  EFI_STATUS FreePool(void *buffer) override {
    if (!map_after_free.empty()) {
      map = map_after_free;
      map_after_free.clear();
      key++;
    }
    return FakeFirmware::FreePool(buffer);
  }
  // Frees what exit_boot leaves for the kernel proper (the published map, the extension).
  void free_remaining_pool() {
    if (find_configuration_table(BOOT_MEMMAP_TABLE_GUID)) set_configuration_table(BOOT_MEMMAP_TABLE_GUID, nullptr);
    for (void *p : pools)
      if (pool_size(p) != SIZE_MAX) FreePool(p);
    pools.clear();
  }

  EFI_STATUS GetMemoryMap(UINTN *size, EFI_MEMORY_DESCRIPTOR *buffer, UINTN *out_key, UINTN *out_desc_size,
                          UINT32 *version) override {
    const UINTN needed = map.size() * desc_size;
    *out_desc_size = desc_size;
    *version = 1;
    if (!buffer) {
      *size = needed;
      return probe_status;
    }
    if (*size < needed) {
      *size = needed;
      return EFI_BUFFER_TOO_SMALL;
    }
    table_installed_at_read = find_configuration_table(BOOT_MEMMAP_TABLE_GUID) != nullptr;
    auto *out = reinterpret_cast<uint8_t *>(buffer);
    for (size_t i = 0; i < map.size(); i++) {
      std::memset(out + i * desc_size, 0xee, desc_size);
      std::memcpy(out + i * desc_size, &map[i], sizeof(map[i]));
    }
    *size = needed;
    *out_key = key;
    return EFI_SUCCESS;
  }
  EFI_STATUS ExitBootServices(EFI_HANDLE, UINTN map_key) override {
    exit_keys.push_back(map_key);
    if (exit_answers.empty()) return map_key == key ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
    const EFI_STATUS s = exit_answers.front();
    exit_answers.erase(exit_answers.begin());
    if (s == EFI_INVALID_PARAMETER && !map_after_first_exit.empty()) {
      map = map_after_first_exit;
      key++;
    }
    return s;
  }
};

class E820Test : public efi_stub_test::StepsTest<ExitFirmware> {
 protected:
  void SetUp() override {
    StepsTest::SetUp();
    std::memset(&bp, 0, sizeof(bp));
  }
  void TearDown() override {
    fw.free_remaining_pool();
    StepsTest::TearDown();
  }
  EFI_STATUS convert(const std::vector<EFI_MEMORY_DESCRIPTOR> &map, setup_data *ext = nullptr, uint64_t ext_size = 0) {
    return stub_setup_e820(&bp, reinterpret_cast<const uint8_t *>(map.data()), map.size() * sizeof(map[0]),
                           sizeof(map[0]), ext, ext_size);
  }
  boot_params bp;
};

TEST_F(E820Test, ConvertsTypesAndMergesAdjacentEntriesOfOneType) {
  const std::vector<EFI_MEMORY_DESCRIPTOR> map = {
      desc(EfiConventionalMemory, 0, 16),
      desc(EfiLoaderData, 64 * 1024, 16),               // directly after: joins
      desc(EfiBootServicesData, 2 * MiB, 16),           // a gap: new entry
      desc(EfiReservedMemoryType, 4 * MiB, 1),
      desc(EfiRuntimeServicesCode, 4 * MiB + 4096, 1),  // reserved after reserved: joins
      desc(EfiACPIReclaimMemory, 8 * MiB, 2),
      desc(EfiACPIMemoryNVS, 9 * MiB, 1),
      desc(EfiUnusableMemory, 10 * MiB, 1),
      desc(EfiPersistentMemory, 11 * MiB, 1),
      desc(16, 12 * MiB, 1),                            // unknown type: no entry
      desc(EfiConventionalMemory, 13 * MiB, 1, EFI_MEMORY_SP),
      desc(EfiMemoryMappedIO, 14 * MiB, 1),
      desc(EfiACPIReclaimMemory, 14 * MiB + 4096, 1),   // adjacent, another type: its own entry
  };
  struct Row {
    uint64_t addr, size;
    uint32_t type;
  };
  const Row expected[] = {
      {0, 128 * 1024, E820_TYPE_RAM},
      {2 * MiB, 64 * 1024, E820_TYPE_RAM},
      {4 * MiB, 8192, E820_TYPE_RESERVED},
      {8 * MiB, 8192, E820_TYPE_ACPI},
      {9 * MiB, 4096, E820_TYPE_NVS},
      {10 * MiB, 4096, E820_TYPE_UNUSABLE},
      {11 * MiB, 4096, E820_TYPE_PMEM},
      {13 * MiB, 4096, E820_TYPE_SOFT_RESERVED},
      {14 * MiB, 4096, E820_TYPE_RESERVED},
      {14 * MiB + 4096, 4096, E820_TYPE_ACPI},
  };
  ASSERT_EQ(convert(map), EFI_SUCCESS);
  ASSERT_EQ(bp.e820_entries, std::size(expected));
  for (size_t i = 0; i < std::size(expected); i++) {
    EXPECT_EQ(+bp.e820_table[i].addr, expected[i].addr) << i;
    EXPECT_EQ(+bp.e820_table[i].size, expected[i].size) << i;
    EXPECT_EQ(+bp.e820_table[i].type, expected[i].type) << i;
  }

  // Without soft reservation the specific-purpose memory is plain RAM.
  nosoftreserve = true;
  ASSERT_EQ(convert(map), EFI_SUCCESS);
  EXPECT_EQ(+bp.e820_table[7].type, E820_TYPE_RAM);
  // A descriptor size below a descriptor's is refused, never divided by.
  EXPECT_EQ(stub_setup_e820(&bp, reinterpret_cast<const uint8_t *>(map.data()), 40, 0, nullptr, 0), EFI_LOAD_ERROR);
}

TEST_F(E820Test, ExtensionSizedFromTheMapBeforeExit) {
  struct Case {
    size_t descriptors;
    size_t extension_bytes;  // 0: none allocated
    unsigned entries_in_extension;
  } cases[] = {
      {96, 0, 0},
      {97, 36, 0},
      {200, 16 + 20 * 104, 72},
  };
  for (const Case &c : cases) {
    std::memset(&bp, 0, sizeof(bp));
    fw.map = unmergeable(c.descriptors);
    fw.pool_sizes_allocated.clear();
    ASSERT_EQ(exit_boot(&bp, fw.image_handle()), EFI_SUCCESS) << c.descriptors;
    EXPECT_EQ(+bp.e820_entries, std::min<size_t>(c.descriptors, 128)) << c.descriptors;
    EXPECT_EQ(+bp.alt_mem_k, 0x8000u);
    const auto &sizes = fw.pool_sizes_allocated;
    EXPECT_EQ(std::count(sizes.begin(), sizes.end(), c.extension_bytes) == 1, c.extension_bytes != 0)
        << c.descriptors;
    if (c.entries_in_extension) {
      auto *node = reinterpret_cast<setup_data *>(bp.hdr.setup_data);
      ASSERT_NE(node, nullptr);
      EXPECT_EQ(+node->type, SETUP_E820_EXT);
      EXPECT_EQ(+node->next, 0u);
      EXPECT_EQ(+node->len, 20u * c.entries_in_extension);
      auto *entries = reinterpret_cast<boot_e820_entry *>(node + 1);
      EXPECT_EQ(+entries[0].addr, 128 * 2 * MiB);
      EXPECT_EQ(+entries[c.entries_in_extension - 1].addr, (c.descriptors - 1) * 2 * MiB);
      EXPECT_EQ(+bp.e820_table[127].addr, 127 * 2 * MiB);
    } else {
      EXPECT_EQ(+bp.hdr.setup_data, 0u);
    }
    fw.free_remaining_pool();
  }
}

TEST_F(E820Test, TheExtensionIsAppendedToAnExistingChain) {
  setup_data existing{};
  bp.hdr.setup_data = reinterpret_cast<uintptr_t>(&existing);
  std::vector<uint8_t> ext(16 + 20 * 10);
  auto *node = reinterpret_cast<setup_data *>(ext.data());
  ASSERT_EQ(convert(unmergeable(130), node, ext.size()), EFI_SUCCESS);
  EXPECT_EQ(+existing.next, reinterpret_cast<uintptr_t>(node));
  EXPECT_EQ(+node->len, 40u);
}

TEST_F(E820Test, MergingReachesAcrossEntry128) {
  auto map = unmergeable(128);
  map.push_back(desc(EfiBootServicesCode, 127 * 2 * MiB + 4096, 3));  // joins entry 128
  ASSERT_EQ(convert(map), EFI_SUCCESS) << "needs no extension";
  EXPECT_EQ(+bp.e820_entries, 128);
  EXPECT_EQ(+bp.e820_table[127].size, 4 * 4096u);

  // The 129th entry needs room for every descriptor still to come.
  map.push_back(desc(EfiConventionalMemory, 1024 * MiB, 1));
  map.push_back(desc(EfiConventionalMemory, 1028 * MiB, 1));
  std::vector<uint8_t> ext(16 + 20);
  EXPECT_EQ(convert(map, reinterpret_cast<setup_data *>(ext.data()), ext.size()), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(convert(map), EFI_BUFFER_TOO_SMALL);
  ext.resize(16 + 40);
  EXPECT_EQ(convert(map, reinterpret_cast<setup_data *>(ext.data()), ext.size()), EFI_SUCCESS);
}

TEST_F(E820Test, ExitRetriesOnceWhenTheMapChanged) {
  fw.map = unmergeable(3);
  fw.map_after_first_exit = unmergeable(5);
  fw.exit_answers = {EFI_INVALID_PARAMETER};
  ASSERT_EQ(exit_boot(&bp, fw.image_handle()), EFI_SUCCESS);
  EXPECT_EQ(fw.exit_keys, (std::vector<UINTN>{100, 101}));
  EXPECT_TRUE(fw.table_installed_at_read) << "the table is installed before the final map is read";

  // efi_info describes the second map, read into the same published buffer.
  const efi_info &info = bp.efi_info;
  EXPECT_EQ(+info.efi_loader_signature, EFI64_LOADER_SIGNATURE);
  EXPECT_EQ(efi_info_systab(info), reinterpret_cast<uintptr_t>(fw.system_table()));
  EXPECT_EQ(+info.efi_memdesc_size, 48u);
  EXPECT_EQ(+info.efi_memdesc_version, 1u);
  EXPECT_EQ(+info.efi_memmap_size, 5u * 48);
  auto *table = static_cast<stub_memory_map *>(fw.find_configuration_table(BOOT_MEMMAP_TABLE_GUID));
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(efi_info_memmap(info), reinterpret_cast<uintptr_t>(table->descriptors));
  EXPECT_EQ(+table->map_key, 101u);
  EXPECT_EQ(+table->buff_size, 3u * 48 + 32 * 48);
  EXPECT_EQ(+bp.e820_entries, 5);
}

TEST_F(E820Test, ExitFailuresBeforeBootServicesEnd) {
  struct Case {
    const char *what;
    std::vector<EFI_STATUS> answers;
    EFI_STATUS probe;
    EFI_STATUS expected;
    size_t exit_calls;
  } cases[] = {
      {"a second refusal is final", {EFI_INVALID_PARAMETER, EFI_INVALID_PARAMETER}, EFI_BUFFER_TOO_SMALL,
       EFI_INVALID_PARAMETER, 2},
      {"another status is not retried", {EFI_DEVICE_ERROR}, EFI_BUFFER_TOO_SMALL, EFI_DEVICE_ERROR, 1},
      {"a size probe answered otherwise", {}, EFI_SUCCESS, EFI_LOAD_ERROR, 0},
  };
  for (const Case &c : cases) {
    fw.map = unmergeable(3);
    fw.exit_answers = c.answers;
    fw.exit_keys.clear();
    fw.probe_status = c.probe;
    EXPECT_EQ(exit_boot(&bp, fw.image_handle()), c.expected) << c.what;
    EXPECT_EQ(fw.exit_keys.size(), c.exit_calls) << c.what;
    fw.free_remaining_pool();
  }
}

TEST_F(E820Test, ADescriptorSizeBelowADescriptorIsRefusedBeforeExit) {
  fw.map = unmergeable(3);
  fw.desc_size = 24;
  EXPECT_EQ(exit_boot(&bp, fw.image_handle()), EFI_LOAD_ERROR);
  EXPECT_TRUE(fw.exit_keys.empty());
}

struct HaltThrown {};

TEST_F(E820Test, AFailureAfterExitHaltsInsteadOfReturning) {
  // 100 descriptors when the extension is sized (room for 4 entries); the final map has
  // 140 that cannot merge. That is found only after ExitBootServices succeeded, with no
  // firmware left to report to or exit into, so the stub halts.
  fw.map = unmergeable(100);
  fw.map_after_free = unmergeable(140);
  auto saved = cpu_hooks.halt;
  cpu_hooks.halt = [] { throw HaltThrown{}; };
  EXPECT_THROW((void)exit_boot(&bp, fw.image_handle()), HaltThrown);
  cpu_hooks.halt = saved;
}

TEST_F(E820Test, MemoryMapReadingInstallsAndRemovesTheTable) {
  fw.map = unmergeable(2);
  stub_memory_map *map = nullptr;
  ASSERT_EQ(stub_get_memory_map(&map, false), EFI_SUCCESS);
  EXPECT_FALSE(fw.table_installed_at_read);
  EXPECT_EQ(map->map_size, 2u * 48);
  EXPECT_EQ(map->buff_size, 2u * 48 + 32 * 48);
  EXPECT_EQ(map->desc_size, 48u);
  EXPECT_EQ(map->map_key, 100u);
  EXPECT_EQ(fw.FreePool(map), EFI_SUCCESS);
}

}  // namespace
