// The random-seed refresh: what it mixes, the seed file it rewrites (flushed before the
// table is installed), the table it installs and the old table it retires, and the cases in
// which it must leave everything alone.
#include "boot/random-seed.h"

#include <gtest/gtest.h>

#include <cstring>

#include "boot/efi-log.h"
#include "boot/stub-variables.h"
#include "tests/unit/boot/state-fixture.h"

namespace state_test {
namespace {

using Bytes = std::vector<uint8_t>;

const EFI_GUID GLOBAL = {0x8be4df61, 0x93ca, 0x11d2, {0xaa, 0x0d, 0x00, 0xe0, 0x98, 0x03, 0x2b, 0x8c}};

class RandomSeed : public StateTest {
 protected:
  void SetUp() override {
    StateTest::SetUp();
    fw.install_rng();
    for (int i = 0; i < 32; i++) fw.rng_script.push_back(uint8_t(i));
    fw.secrets.push_back(Bytes(fw.rng_script.begin(), fw.rng_script.end()));
  }
  void set_features(Bytes value) {
    fw.put_variable(corvane::LOADER_VENDOR_GUID, u"LoaderFeatures", 6, std::move(value));
  }
  const fake::FakeNode *seed_file() { return fs.find(u"\\loader\\random-seed"); }
};

TEST_F(RandomSeed, FirstBootCreatesFileAndTableFromTheGoldenDerivation) {
  // The seed must be on the disk before the kernel can see the table made with it.
  bool file_first = false;
  fw.on_install = [&](const EFI_GUID *guid, void *) {
    const fake::FakeNode *f = seed_file();
    if (*guid == RANDOM_SEED_TABLE_GUID) file_first = f && f->on_disk && f->on_disk->size() == 32;
  };
  corvane::refresh_random_seed(&loaded_image);

  const fake::FakeNode *dir = fs.find(u"\\loader");
  ASSERT_NE(dir, nullptr);
  EXPECT_TRUE(dir->directory);
  ASSERT_NE(seed_file(), nullptr);
  // Label, no table, 32 RNG bytes, no token, no file, counter 0, no time.
  EXPECT_EQ(seed_file()->contents, hex("a5f1324663b01b97f50a62060ac63af4545997e19af51d8dd17f0393d14b3cdb"));
  EXPECT_EQ(*seed_file()->on_disk, seed_file()->contents);
  EXPECT_EQ(table_bits(), hex("f1beb77de26096a9ef0ef7eaeabe4c8bd87c8107deea794dd3f6f377503841b3"));
  EXPECT_EQ(fw.pool_size(fw.find_configuration_table(RANDOM_SEED_TABLE_GUID)), 36u);
  EXPECT_TRUE(file_first);
  EXPECT_FALSE(fw.secret_freed_unwiped);
  EXPECT_EQ(fs.open_handles(), 0u);
}

TEST_F(RandomSeed, ExistingFileSizes) {
  struct Case {
    const char *name;
    size_t size;
    size_t after;        // size of the file afterwards
    bool refreshed;
  };
  const Case cases[] = {
      {"100 bytes keep their length with a zero tail", 100, 100, true},
      {"32 bytes", 32, 32, true},
      {"20 bytes are overwritten as new", 20, 32, true},
      {"32 KiB", 32768, 32768, true},
      {"40,000 bytes are too large", 40000, 40000, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes old(c.size);
    for (size_t i = 0; i < c.size; i++) old[i] = uint8_t(0x80 | i);
    fs.add_file(u"\\loader\\random-seed", old);
    fw.secrets = {Bytes(old.begin(), old.begin() + std::min<size_t>(c.size, 64))};
    fw.rng_script.clear();
    fw.clear_console();
    corvane::log_max_level = corvane::LOG_DEBUG;

    corvane::refresh_random_seed(&loaded_image);
    const Bytes &now = seed_file()->contents;
    ASSERT_EQ(now.size(), c.after);
    if (c.refreshed) {
      EXPECT_NE(Bytes(now.begin(), now.begin() + 32), Bytes(old.begin(), old.begin() + std::min<size_t>(32, c.size)));
      EXPECT_TRUE(std::all_of(now.begin() + 32, now.end(), [](uint8_t b) { return b == 0; }));
      EXPECT_EQ(*seed_file()->on_disk, now);
      EXPECT_EQ(table_bits().size(), 32u);
    } else {
      EXPECT_EQ(now, old);
      EXPECT_NE(console_utf8().find("Random seed file is too large."), std::string::npos);
    }
    EXPECT_FALSE(fw.secret_freed_unwiped);
  }
}

TEST_F(RandomSeed, FileContentsAreMixedIn) {
  fs.add_file(u"\\loader\\random-seed", Bytes(32, 0x11));
  corvane::refresh_random_seed(&loaded_image);
  const Bytes with_11 = table_bits();
  fs.add_file(u"\\loader\\random-seed", Bytes(32, 0x22));
  for (int i = 0; i < 32; i++) fw.rng_script.push_back(uint8_t(i));
  // Same RNG bytes, counter one further: only compare that the result is not the golden one.
  corvane::refresh_random_seed(&loaded_image);
  EXPECT_NE(table_bits(), with_11);
}

TEST_F(RandomSeed, LoaderFeaturesBitLeavesFileAndTableAlone) {
  struct Case {
    const char *name;
    Bytes features;
    bool runs;
  };
  const Case cases[] = {
      {"8 bytes with bit 0x40", {0x40, 0, 0, 0, 0, 0, 0, 0}, false},
      {"8 bytes without it", {0x3f, 0, 0, 0, 0, 0, 0, 0}, true},
      {"4 bytes with bit 0x40", {0x40, 0, 0, 0}, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fs.root().children.clear();
    set_features(c.features);
    corvane::refresh_random_seed(&loaded_image);
    EXPECT_EQ(seed_file() != nullptr, c.runs);
    if (!c.runs) EXPECT_EQ(fw.find_configuration_table(RANDOM_SEED_TABLE_GUID), nullptr);
  }
}

TEST_F(RandomSeed, WithoutFirmwareRandomness) {
  struct Case {
    const char *name;
    bool secure_boot;
    size_t token;  // 0: none
    bool file;
    bool refreshed;
  };
  const Case cases[] = {
      {"Secure Boot on", true, 32, true, false},
      {"token and file", false, 32, true, true},
      {"16-byte token", false, 16, true, false},
      {"no file is never created", false, 32, false, false},
      {"no token", false, 0, true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fs.root().children.clear();
    fw.rng_status = EFI_NOT_READY;
    fw.put_variable(GLOBAL, u"SecureBoot", 6, {uint8_t(c.secure_boot)});
    std::erase_if(fw.variables, [](const fake::StoredVariable &v) { return v.name == u"LoaderSystemToken"; });
    if (c.token)
      fw.put_variable(corvane::LOADER_VENDOR_GUID, u"LoaderSystemToken", 6, Bytes(c.token, 0x7c));
    if (c.file) fs.add_file(u"\\loader\\random-seed", Bytes(32, 0x33));
    fw.secrets = {Bytes(16, 0x7c)};
    fw.clear_console();

    corvane::refresh_random_seed(&loaded_image);
    EXPECT_EQ(fw.find_configuration_table(RANDOM_SEED_TABLE_GUID) != nullptr, c.refreshed);
    if (c.file) EXPECT_EQ(seed_file()->contents != Bytes(32, 0x33), c.refreshed);
    if (!c.file) EXPECT_EQ(seed_file(), nullptr);
    EXPECT_FALSE(fw.secret_freed_unwiped);
    if (!c.refreshed) EXPECT_EQ(console_utf8(), "");
    drop_seed_table();  // the next case starts from nothing installed
  }
}

TEST_F(RandomSeed, OldTableIsMixedInThenWipedAndFreed) {
  zorva_efi_random_seed *old = install_old_table(16);
  fw.secrets.push_back(Bytes(old->bits, old->bits + 16));
  fw.rng_status = EFI_NOT_READY;  // 16 bytes alone are no firmware seed...
  fw.put_variable(corvane::LOADER_VENDOR_GUID, u"LoaderSystemToken", 6, Bytes(32, 0x7c));
  fs.add_file(u"\\loader\\random-seed", Bytes(32, 0x33));  // ...so a token and a file are needed

  corvane::refresh_random_seed(&loaded_image);
  ASSERT_EQ(table_bits().size(), 32u);
  EXPECT_NE(fw.find_configuration_table(RANDOM_SEED_TABLE_GUID), old);
  EXPECT_EQ(fw.pool_size(old), SIZE_MAX);  // freed
  EXPECT_FALSE(fw.secret_freed_unwiped);   // after its bits were zeroed
}

TEST_F(RandomSeed, WriteProtectedEspKeepsTheOldTable) {
  zorva_efi_random_seed *old = install_old_table(32);
  fs.writable = false;
  corvane::log_max_level = corvane::LOG_DEBUG;
  corvane::refresh_random_seed(&loaded_image);
  EXPECT_EQ(fw.find_configuration_table(RANDOM_SEED_TABLE_GUID), old);
  EXPECT_EQ(old->size, 32u);
  EXPECT_NE(console_utf8().find("Volume is read-only, not updating random seed."), std::string::npos);
}

TEST_F(RandomSeed, FailedFileUpdateInstallsNothing) {
  struct Case {
    const char *name;
    void (*fault)(fake::FakeNode &);
    const char *message;
  };
  const Case cases[] = {
      {"write refused", [](fake::FakeNode &n) { n.write_status = EFI_VOLUME_FULL; },
       "Failed to write random seed file: "},
      {"flush refused", [](fake::FakeNode &n) { n.flush_status = EFI_DEVICE_ERROR; },
       "Failed to flush random seed file: "},
      {"read-only file", [](fake::FakeNode &n) { n.attribute = EFI_FILE_READ_ONLY; },
       "Random seed file is read-only, not updating random seed."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    zorva_efi_random_seed *old = install_old_table(32);
    c.fault(fs.add_file(u"\\loader\\random-seed", Bytes(64, 0x33)));
    fw.clear_console();
    corvane::log_max_level = corvane::LOG_DEBUG;
    corvane::refresh_random_seed(&loaded_image);
    EXPECT_EQ(fw.find_configuration_table(RANDOM_SEED_TABLE_GUID), old);
    EXPECT_NE(console_utf8().find(c.message), std::string::npos) << console_utf8();
    EXPECT_EQ(fs.open_handles(), 0u);
    drop_seed_table();
    fs.root().children.clear();
  }
}

TEST_F(RandomSeed, RefusedTableIsWipedAndFreed) {
  fw.install_status = EFI_OUT_OF_RESOURCES;
  const size_t live = fw.live_pool_count();
  corvane::refresh_random_seed(&loaded_image);
  EXPECT_EQ(fw.live_pool_count(), live);
  EXPECT_EQ(fw.find_configuration_table(RANDOM_SEED_TABLE_GUID), nullptr);
  ASSERT_NE(seed_file(), nullptr);  // the file was rewritten all the same
}

TEST_F(RandomSeed, NoDeviceOrNoEspChangesNothing) {
  EFI_LOADED_IMAGE_PROTOCOL none{};
  corvane::refresh_random_seed(&none);
  EXPECT_EQ(fw.find_configuration_table(RANDOM_SEED_TABLE_GUID), nullptr);

  // Loaded from a disk without an ESP.
  fake::FakeDisk other(sgdisk_image("-n 1:2048:+2M -t 1:8300"));
  std::vector<uint8_t> path = disk_path();
  path[8] = 7;  // another ACPI UID: another disk
  other.install(fw, path);
  EFI_LOADED_IMAGE_PROTOCOL li{};
  GptPatch gpt{other.image, 512, 1};
  li.DeviceHandle = other.install_partition(fw, hd_node(1, 2048, 4096, gpt.entry(0).UniquePartitionGUID));
  corvane::refresh_random_seed(&li);
  EXPECT_EQ(fw.find_configuration_table(RANDOM_SEED_TABLE_GUID), nullptr);
  EXPECT_EQ(seed_file(), nullptr);
}

}  // namespace
}  // namespace state_test
