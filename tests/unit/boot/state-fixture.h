// The boot-state tests' firmware: a disk with an ESP (sgdisk) whose partition handle carries
// a writable fake file system, and a pool that watches for secrets freed unwiped.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "boot/random-seed.h"
#include "tests/fakes/fake-disk.h"
#include "tests/fakes/fake-files.h"
#include "tests/fakes/stub/firmware-test.h"
#include "tests/unit/boot/disk-images.h"
#include "tests/unit/boot/state-paths.h"

namespace state_test {

// Every buffer handed back to the pool is searched for the byte strings a test registers
// as secret; a hit marks a secret freed unwiped.
class StateFirmware : public fake::DiskFirmware {
 public:
  EFI_STATUS FreePool(void *buffer) override {
    const size_t n = pool_size(buffer);
    if (buffer && n != SIZE_MAX) {
      const auto *b = static_cast<const uint8_t *>(buffer);
      for (const auto &s : secrets)
        if (n >= s.size() && std::search(b, b + n, s.begin(), s.end()) != b + n) secret_freed_unwiped = true;
    }
    return DiskFirmware::FreePool(buffer);
  }
  EFI_STATUS InstallConfigurationTable(const EFI_GUID *guid, void *table) override {
    if (on_install) on_install(guid, table);
    return install_status != EFI_SUCCESS ? install_status : DiskFirmware::InstallConfigurationTable(guid, table);
  }

  std::vector<std::vector<uint8_t>> secrets;
  bool secret_freed_unwiped = false;
  EFI_STATUS install_status = EFI_SUCCESS;
  std::function<void(const EFI_GUID *, void *)> on_install;
};

constexpr char ESP_GUID_TEXT[] = "0FC63DAF-8483-4772-8E79-3D69D8477DE4";

class StateTest : public fake::FirmwareTest<StateFirmware> {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    disk = std::make_unique<fake::FakeDisk>(
        sgdisk_image(std::string("-n 1:2048:+2M -t 1:ef00 -u 1:") + ESP_GUID_TEXT + " -n 2:0:+2M -t 2:8300"));
    disk->install(fw, disk_path());
    GptPatch gpt{disk->image, 512, 1};
    const EFI_PARTITION_ENTRY e = gpt.entry(0);
    esp = disk->install_partition(fw, hd_node(1, e.StartingLBA, e.EndingLBA - e.StartingLBA + 1,
                                              e.UniquePartitionGUID));
    fs.writable = true;
    fs.install(fw, esp);
    loaded_image.DeviceHandle = esp;
  }
  void TearDown() override {
    drop_seed_table();
    disk.reset();
    FirmwareTest::TearDown();
  }

  // The installed seed table belongs to the kernel image in a real boot; here it goes
  // back to the pool (without the secret check: it is meant to hold seed).
  void drop_seed_table() {
    if (auto *t = fw.find_configuration_table(RANDOM_SEED_TABLE_GUID)) {
      fw.set_configuration_table(RANDOM_SEED_TABLE_GUID, nullptr);
      fw.DiskFirmware::FreePool(t);
    }
  }

  // A seed table of n bytes (0x40 + i) in pool memory, installed as a boot loader would.
  zorva_efi_random_seed *install_old_table(uint32_t n) {
    void *p = nullptr;
    EXPECT_EQ(fw.AllocatePool(EfiACPIReclaimMemory, 4 + n, &p), EFI_SUCCESS);
    auto *t = static_cast<zorva_efi_random_seed *>(p);
    t->size = n;
    for (uint32_t i = 0; i < n; i++) t->bits[i] = uint8_t(0x40 + i);
    fw.set_configuration_table(RANDOM_SEED_TABLE_GUID, t);
    return t;
  }

  std::vector<uint8_t> table_bits() const {
    auto *t = static_cast<const zorva_efi_random_seed *>(fw.find_configuration_table(RANDOM_SEED_TABLE_GUID));
    if (!t) return {};
    return std::vector<uint8_t>(t->bits, t->bits + t->size);
  }

  fake::FakeFileSystem fs;
  std::unique_ptr<fake::FakeDisk> disk;
  EFI_HANDLE esp = nullptr;
  EFI_LOADED_IMAGE_PROTOCOL loaded_image{};
};

}  // namespace state_test
