// Partition discovery over disks that sgdisk and xorriso made: the GPT header checks, the
// fall-back to the backup header, the ESP search and the partition UUID texts.
#include "boot/part-discovery.h"

#include <gtest/gtest.h>

#include <cstring>

#include "boot/device-path-util.h"
#include "boot/util.h"
#include "tests/fakes/stub/firmware-test.h"
#include "tests/unit/boot/disk-images.h"
#include "tests/unit/boot/state-paths.h"

namespace state_test {
namespace {

using corvane::PoolPtr;

// These texts are the partitions' unique GUIDs, set through sgdisk's -u. The search goes by the
// partition type, so they only serve to tell which partition was found, in the upper-case form the
// code must return.
constexpr char ESP_UUID[] = "0FC63DAF-8483-4772-8E79-3D69D8477DE4";
constexpr char ROOT_UUID[] = "4F68BCE3-E8CD-4DB1-96E7-FBCAF984B709";
constexpr char ESP2_UUID[] = "C12A7328-F81F-11D2-BA4B-00A0C93EC93C";

// ESP of 2 MiB at 2048, a root partition after it.
const std::string TWO_PARTITIONS = std::string("-n 1:2048:+2M -t 1:ef00 -u 1:") + ESP_UUID +
                                   " -n 2:0:+2M -t 2:8300 -u 2:" + ROOT_UUID;

// Sets up a disk together with a partition handle whose device path agrees with the GPT, which is
// what find_device and disk_get_part_uuid start from.
class PartitionTest : public fake::FirmwareTest<fake::DiskFirmware> {
 protected:
  // Installs the disk and a handle for its partition `number`, as the firmware does for
  // the partition the stub was loaded from.
  EFI_HANDLE install(fake::FakeDisk &disk, uint32_t number) {
    // The disk goes in first, and the partition's path is then built from the GPT in its image. A
    // test that damages the primary table must therefore do so after this call.
    disk.install(fw, disk_path());
    GptPatch gpt{disk.image, disk.media.BlockSize, 1};
    // Partition numbers start at 1 and entries at 0, so partition 2 is entry 1.
    const EFI_PARTITION_ENTRY e = gpt.entry(number - 1);
    // EndingLBA is inclusive, hence the + 1: blocks 2048 to 6143 are 4096 blocks.
    return disk.install_partition(fw, hd_node(number, e.StartingLBA, e.EndingLBA - e.StartingLBA + 1,
                                              e.UniquePartitionGUID));
  }

  // The hard-drive node that find_device put last into path.
  static HARDDRIVE_DEVICE_PATH last_hd_node(const EFI_DEVICE_PATH *path) {
    // Stays all zero when the path has no such node, and partition number 0 then fails the
    // callers' checks. The node is copied out because device path nodes need not be aligned.
    HARDDRIVE_DEVICE_PATH hd{};
    for (const EFI_DEVICE_PATH *n = path; !corvane::device_path_is_end(n); n = corvane::device_path_next_node(n))
      if (n->Type == MEDIA_DEVICE_PATH && n->SubType == MEDIA_HARDDRIVE_DP) std::memcpy(&hd, n, sizeof(hd));
    return hd;
  }
};

// The search starts from the root partition, number 2, so it has to go up to the whole disk and
// read its GPT to arrive at partition 1.
TEST_F(PartitionTest, FindsTheEspOfTheDiskThePartitionLiesOn) {
  fake::FakeDisk disk(sgdisk_image(TWO_PARTITIONS));
  EFI_HANDLE root = install(disk, 2);

  EFI_DEVICE_PATH *found = nullptr;
  ASSERT_EQ(corvane::find_device(ESP_GUID, root, &found), EFI_SUCCESS);
  // The caller owns the returned path; the owner frees it even when a later check ends the test.
  PoolPtr<EFI_DEVICE_PATH> owner(found);

  const HARDDRIVE_DEVICE_PATH hd = last_hd_node(found);
  EXPECT_EQ(hd.PartitionNumber, 1u);
  EXPECT_EQ(hd.PartitionStart, 2048u);
  // 2 MiB in blocks of 512 bytes is 4096 blocks.
  EXPECT_EQ(hd.PartitionSize, 4096u);
  EXPECT_EQ(hd.MBRType, MBR_TYPE_EFI_PARTITION_TABLE_HEADER);
  EXPECT_EQ(hd.SignatureType, SIGNATURE_TYPE_GUID);
  EXPECT_EQ(guid_text(hd.Signature), ESP_UUID);
  // The disk's own nodes come first, unchanged.
  const std::vector<uint8_t> prefix = disk_path();
  // The last 4 bytes of the prefix are its end node, which the appended hard-drive node replaces,
  // so they are left out of the comparison.
  EXPECT_EQ(std::memcmp(found, prefix.data(), prefix.size() - 4), 0);
  EXPECT_GE(fw.connect_calls, 1u);
}

// Counts header reads as well as checking the result, so that the order of tries is fixed: the
// primary, then the backup where the primary names it, then the last block if that is another
// place.
TEST_F(PartitionTest, DamagedPrimaryHeaderFallsBackToTheBackup) {
  struct Case {
    const char *name;
    void (*damage)(fake::FakeDisk &);
    size_t extra_mib;  // zeros after the backup header, so LastBlock is not the backup LBA
    EFI_STATUS want;
    size_t header_reads;
  };
  const Case cases[] = {
      {"bad header CRC",
       [](fake::FakeDisk &d) { d.image[512 + 16] ^= 1; }, 0, EFI_SUCCESS, 2},
      {"bad signature",
       [](fake::FakeDisk &d) { d.image[512] = 'X'; }, 0, EFI_SUCCESS, 2},
      // Nothing read, so no backup LBA: the next try is the last block, which is the backup.
      {"unreadable primary",
       [](fake::FakeDisk &d) { d.failing_offsets.push_back(512); }, 0, EFI_SUCCESS, 2},
      {"both headers bad, backup at the last block",
       [](fake::FakeDisk &d) {
         d.image[512] = 'X';
         // Without extra space the backup header is the last block, so both later tries would mean
         // the same block and it is read just once: 2 reads in total.
         d.image[d.image.size() - 512] = 'X';
       }, 0, EFI_VOLUME_CORRUPTED, 2},
      // Backup bad and the disk longer than the table: the last block is the third try.
      {"both headers bad, disk grown",
       [](fake::FakeDisk &d) {
         d.image[512] = 'X';
         // The backup stays at 8 MiB - 512 while the disk now ends at 9 MiB. The tries are at 512,
         // 8 MiB - 512 and 9 MiB - 512, and the last finds only zeros.
         d.image[8 * 1024 * 1024 - 512] = 'X';
       }, 1, EFI_VOLUME_CORRUPTED, 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> image = sgdisk_image(TWO_PARTITIONS);
    image.resize(image.size() + c.extra_mib * 1024 * 1024);
    fake::FakeDisk disk(std::move(image));
    EFI_HANDLE esp = install(disk, 1);
    // Damage comes after the install, which needs the intact primary table to build the
    // partition's path.
    c.damage(disk);

    EFI_DEVICE_PATH *found = nullptr;
    EXPECT_EQ(corvane::find_device(ESP_GUID, esp, &found), c.want);
    PoolPtr<EFI_DEVICE_PATH> owner(found);
    size_t header_reads = 0;
    // Offset 512 is the primary header, and anything from 8 MiB - 512 on is the backup or the last
    // block. The entry arrays start at other offsets below that and are not counted.
    for (uint64_t o : disk.read_offsets) header_reads += (o == 512 || o >= 8 * 1024 * 1024 - 512);
    EXPECT_EQ(header_reads, c.header_reads);
    // Only a successful search has a path to walk.
    if (c.want == EFI_SUCCESS) EXPECT_EQ(last_hd_node(found).PartitionNumber, 1u);
  }
}

TEST_F(PartitionTest, HeaderFieldsOutOfRangeMakeTheHeaderInvalid) {
  struct Case {
    const char *name;
    void (*patch)(EFI_PARTITION_TABLE_HEADER &);
  };
  // Most cases sit right at a limit: a GPT header has at least 92 bytes and must fit in its
  // 512-byte block, so 91 and 513 are refused. Entries must be 128 bytes times a power of two,
  // which rules out 96 and 200.
  const Case cases[] = {
      {"no entries", [](EFI_PARTITION_TABLE_HEADER &h) { h.NumberOfPartitionEntries = 0; }},
      {"1025 entries", [](EFI_PARTITION_TABLE_HEADER &h) { h.NumberOfPartitionEntries = 1025; }},
      {"entry size 96", [](EFI_PARTITION_TABLE_HEADER &h) { h.SizeOfPartitionEntry = 96; }},
      {"entry size 200", [](EFI_PARTITION_TABLE_HEADER &h) { h.SizeOfPartitionEntry = 200; }},
      {"first usable LBA 1", [](EFI_PARTITION_TABLE_HEADER &h) { h.FirstUsableLBA = 1; }},
      {"last usable before first", [](EFI_PARTITION_TABLE_HEADER &h) { h.LastUsableLBA = h.FirstUsableLBA - 1; }},
      {"header size 91", [](EFI_PARTITION_TABLE_HEADER &h) { h.HeaderSize = 91; }},
      {"header size 513", [](EFI_PARTITION_TABLE_HEADER &h) { h.HeaderSize = 513; }},
      {"revision 2.0", [](EFI_PARTITION_TABLE_HEADER &h) { h.Revision = 0x00020000; }},
      {"MyLBA elsewhere", [](EFI_PARTITION_TABLE_HEADER &h) { h.MyLBA = 2; }},
      // An entry array no table needs: refused before anything is allocated.
      {"8 MiB entry array", [](EFI_PARTITION_TABLE_HEADER &h) { h.SizeOfPartitionEntry = 0x10000; }},
      {"4 GiB entries", [](EFI_PARTITION_TABLE_HEADER &h) {
         // Times 1024 entries this is almost 4 TiB, more than 32 bits can hold. The case above it
         // is modest by comparison: 128 entries of 0x10000 bytes are 8 MiB.
         h.SizeOfPartitionEntry = 0xffffff80u;
         h.NumberOfPartitionEntries = 1024;
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fake::FakeDisk disk(sgdisk_image(TWO_PARTITIONS));
    GptPatch gpt{disk.image, 512, 1};
    EFI_PARTITION_TABLE_HEADER h = gpt.header();
    c.patch(h);
    gpt.put(h);

    uint8_t header[corvane::GPT_HEADER_SIZE];
    uint8_t *entries = nullptr;
    uint64_t backup = 0;
    // Taken before the call so that the comparison below catches any allocation made on behalf of
    // a header that is then refused.
    const size_t allocations = fw.pool_sizes_allocated.size();
    EXPECT_EQ(corvane::read_gpt_entries(disk.disk_io(), 1, 512, 1, &backup, header, &entries), EFI_VOLUME_CORRUPTED);
    EXPECT_EQ(entries, nullptr);
    EXPECT_EQ(fw.pool_sizes_allocated.size(), allocations);
    EXPECT_EQ(backup, h.AlternateLBA);  // reported before the header is judged
  }
}

TEST_F(PartitionTest, EntryArrayMustMatchItsCrc) {
  fake::FakeDisk disk(sgdisk_image(TWO_PARTITIONS));
  // The entries start at byte 1024 and take 128 bytes each, so this is byte 72 of the second one,
  // within its name. Type and range stay valid, and only the checksum can notice the change.
  disk.image[1024 + 200] ^= 0x80;  // inside entry 2
  uint8_t header[corvane::GPT_HEADER_SIZE];
  uint8_t *entries = nullptr;
  // The backup LBA is optional: a null pointer for it is accepted here.
  EXPECT_EQ(corvane::read_gpt_entries(disk.disk_io(), 1, 512, 1, nullptr, header, &entries), EFI_CRC_ERROR);
  // After a failure the caller gets no buffer, so there is nothing for it to free.
  EXPECT_EQ(entries, nullptr);

  // An offset that overflows is refused before any read.
  disk.read_offsets.clear();
  // Block size 4096 times LBA 2^60 is 2^72, which does not fit in 64 bits; a wrapped product would
  // read from the start of the disk.
  EXPECT_EQ(corvane::read_gpt_entries(disk.disk_io(), 1, 4096, uint64_t(1) << 60, nullptr, header, &entries),
            EFI_INVALID_PARAMETER);
  EXPECT_TRUE(disk.read_offsets.empty());
}

TEST_F(PartitionTest, EspWithInvalidRangeIsSkipped) {
  fake::FakeDisk disk(sgdisk_image(std::string("-n 1:2048:+1M -t 1:ef00 -n 2:0:+1M -t 2:ef00 -u 2:") + ESP2_UUID));
  GptPatch gpt{disk.image, 512, 1};
  EFI_PARTITION_ENTRY first = gpt.entry(0);
  // One block past the usable area is enough to make the entry invalid. It is the first ESP in the
  // table, so finding partition 2 proves that it was passed over and did not end the search.
  first.EndingLBA = gpt.header().LastUsableLBA + 1;
  gpt.put_entry(0, first);
  EFI_HANDLE esp = install(disk, 2);

  EFI_DEVICE_PATH *found = nullptr;
  ASSERT_EQ(corvane::find_device(ESP_GUID, esp, &found), EFI_SUCCESS);
  PoolPtr<EFI_DEVICE_PATH> owner(found);
  EXPECT_EQ(last_hd_node(found).PartitionNumber, 2u);
  EXPECT_EQ(guid_text(last_hd_node(found).Signature), ESP2_UUID);
}

TEST_F(PartitionTest, NoEspOrNoUsableDiskIsNotFound) {
  {
    // The table itself is valid here and merely lacks an entry of the ESP type.
    fake::FakeDisk disk(sgdisk_image("-n 1:2048:+2M -t 1:8300"));
    EFI_HANDLE root = install(disk, 1);
    EFI_DEVICE_PATH *found = nullptr;
    EXPECT_EQ(corvane::find_device(ESP_GUID, root, &found), EFI_NOT_FOUND);
  }
  {
    fake::FakeDisk disk(sgdisk_image(TWO_PARTITIONS), 8192);  // block size out of range
    disk.install(fw, disk_path());
    // The node is written by hand because install() would look for the GPT at block 1 of 8192
    // bytes, where this image has no header.
    EFI_HANDLE part = disk.install_partition(fw, hd_node(1, 2048, 4096, {}));
    EFI_DEVICE_PATH *found = nullptr;
    EXPECT_EQ(corvane::find_device(ESP_GUID, part, &found), EFI_NOT_FOUND);
    // The block size is judged before any read, since offsets computed from it would be
    // meaningless.
    EXPECT_TRUE(disk.read_offsets.empty());
  }
  // A path without a hard-drive node.
  EFI_HANDLE bare = fw.new_handle();
  std::vector<uint8_t> path = disk_path();
  // This handle has only the disk's own nodes, so nothing says which partition it stands for and
  // no table is searched.
  fw.install(EFI_DEVICE_PATH_PROTOCOL::guid, path.data(), bare);
  EFI_DEVICE_PATH *found = nullptr;
  EXPECT_EQ(corvane::find_device(ESP_GUID, bare, &found), EFI_NOT_FOUND);
}

TEST_F(PartitionTest, PartitionUuidText) {
  EFI_GUID a{}, b{};
  ASSERT_TRUE(parse_guid(ESP_UUID, &a));
  ASSERT_TRUE(parse_guid(ROOT_UUID, &b));
  struct Case {
    const char *name;
    std::vector<uint8_t> path;
    const char *want;  // null: no text
  };
  // The first instance closes with an instance end instead of the end of the whole path, and the
  // second is appended behind it. The result must come from the first.
  std::vector<uint8_t> two_instances = path_of({hd_node(1, 2048, 10, a)}, /*instance_end=*/true);
  std::vector<uint8_t> second = path_of({hd_node(2, 4096, 10, b)});
  two_instances.insert(two_instances.end(), second.begin() + 0, second.end());
  std::vector<uint8_t> mbr_node = hd_node(1, 63, 10, a);
  // Bytes 40 and 41 of a hard-drive node are MBRType and SignatureType. The signature still holds
  // the bytes of GUID `a`, so only these types can tell the code not to print it.
  mbr_node[40] = MBR_TYPE_PCAT;
  mbr_node[41] = SIGNATURE_TYPE_MBR;
  std::vector<uint8_t> mbr_then_gpt = path_of({mbr_node, hd_node(2, 4096, 10, b)});
  const Case cases[] = {
      {"one GPT partition", path_of({hd_node(1, 2048, 10, a)}), ESP_UUID},
      {"first GPT node of two instances", two_instances, ESP_UUID},
      {"MBR node skipped", mbr_then_gpt, ROOT_UUID},
      {"MBR node only, no CD-ROM node", path_of({mbr_node}), nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EFI_HANDLE h = fw.new_handle();
    fw.install(EFI_DEVICE_PATH_PROTOCOL::guid, const_cast<uint8_t *>(c.path.data()), h);
    PoolPtr<char16_t> text(corvane::disk_get_part_uuid(h));
    if (!c.want) {
      EXPECT_EQ(text.get(), nullptr);
    } else {
      ASSERT_NE(text.get(), nullptr);
      EXPECT_EQ(std::u16string(text.get()), utf16(c.want));
    }
  }
  // A null handle yields null, just like a path without a usable node, so callers have one case to
  // handle.
  EXPECT_EQ(corvane::disk_get_part_uuid(nullptr), nullptr);
}

TEST_F(PartitionTest, ElToritoImageIsMatchedToTheEspOfTheDiscGpt) {
  std::vector<uint8_t> iso = xorriso_iso();
  ASSERT_FALSE(iso.empty());
  // The ESP xorriso appended, in 512-byte sectors; OVMF gives the disc 2048-byte blocks and
  // describes the boot image by its start in those.
  GptPatch gpt{iso, 512, 1};
  EFI_PARTITION_ENTRY esp{};
  for (uint32_t i = 0; i < gpt.header().NumberOfPartitionEntries; i++)
    if (gpt.entry(i).PartitionTypeGUID == ESP_GUID) esp = gpt.entry(i);
  // The start stays 0 if the loop matched no entry, which would make the checks below pass or fail
  // for the wrong reason.
  ASSERT_NE(esp.StartingLBA, 0u);
  // One 2048-byte block is four 512-byte sectors. If the start were not a multiple of 4, the
  // division below would round down and no longer name the partition's first byte.
  ASSERT_EQ(esp.StartingLBA % 4, 0u);

  // The image moves into the disc here, so `gpt`, which refers to it, must not be used afterwards.
  // `esp` is a copy and remains valid.
  fake::FakeDisk disc(std::move(iso), 2048);
  disc.install(fw, disk_path());
  struct Case {
    uint64_t start;
    bool found;
  };
  // The second start is a single 2048-byte block past the first and must give no text: the boot
  // image has to begin exactly where the partition does.
  for (Case c : {Case{esp.StartingLBA / 4, true}, Case{esp.StartingLBA / 4 + 1, false}}) {
    SCOPED_TRACE(c.start);
    EFI_HANDLE boot = disc.install_partition(fw, cdrom_node(c.start, 100));
    PoolPtr<char16_t> text(corvane::disk_get_part_uuid(boot));
    if (c.found) {
      ASSERT_NE(text.get(), nullptr);
      EXPECT_EQ(std::u16string(text.get()), utf16(guid_text(reinterpret_cast<const uint8_t *>(&esp.UniquePartitionGUID))));
    } else {
      EXPECT_EQ(text.get(), nullptr);
    }
  }
}

TEST_F(PartitionTest, ElToritoGptOfLargerSectorsIsFoundAtItsSize) {
  // A GPT written for 2048-byte sectors: sizes 512 and 1024 find no valid header.
  std::vector<uint8_t> image(4 * 1024 * 1024);
  const EFI_GUID unique = {0x11223344, 0x5566, 0x7788, {0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x00}};
  // With 2048-byte sectors the header lies at byte 2048, so tries at 512 and 1024 meet no header.
  // The entry runs from 64 to 127, which is 64 blocks and agrees with the CD-ROM node below.
  write_gpt(image, 2048, {{ESP_GUID, unique, 64, 127}});
  fake::FakeDisk disc(std::move(image), 2048);
  disc.install(fw, disk_path());
  // Disc blocks and GPT sectors have the same size here, so start 64 matches directly, without the
  // factor 4 of the test above.
  EFI_HANDLE boot = disc.install_partition(fw, cdrom_node(64, 64));
  PoolPtr<char16_t> text(corvane::disk_get_part_uuid(boot));
  ASSERT_NE(text.get(), nullptr);
  // The first three groups are numbers and the last eight bytes are printed in stored order, so a
  // byte-order mistake would show in the distinct digits.
  EXPECT_EQ(std::u16string(text.get()), u"11223344-5566-7788-99AA-BBCCDDEEFF00");
}

}  // namespace
}  // namespace state_test
