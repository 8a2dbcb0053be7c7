// Disk images for the partition tests, made by the tools that make real ones (sgdisk,
// mformat, xorriso) in a scratch directory, and the GPT patches the tests apply to them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "efi/gpt.h"
#include "tests/fakes/fake-disk.h"
#include "tests/support/file-bytes.h"

namespace state_test {

// A scratch directory, removed with its contents at the end of the scope.
class ScratchDir {
 public:
  ScratchDir() {
    char tmpl[] = "/tmp/corvane-disk-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~ScratchDir() { (void)std::system(("rm -rf '" + path_ + "'").c_str()); }
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

inline void run_tool(const std::string &command) {
  const int rc = std::system((command + " >/dev/null 2>&1").c_str());
  ASSERT_EQ(rc, 0) << command;
}

// An image of `mib` MiB partitioned by sgdisk with `args` (after -o); made once per
// arguments (sgdisk takes a while), copied for each caller.
inline std::vector<uint8_t> sgdisk_image(const std::string &args, unsigned mib = 8) {
  static std::map<std::string, std::vector<uint8_t>> made;
  const std::string key = args + "@" + std::to_string(mib);
  if (auto it = made.find(key); it != made.end()) return it->second;
  ScratchDir dir;
  const std::string img = dir.path() + "/disk.img";
  run_tool("truncate -s " + std::to_string(mib) + "M " + img);
  run_tool("sgdisk -o " + args + " " + img);
  return made[key] = support::read_file(img);
}

// An ISO with an El Torito image that is also its appended GPT ESP, as xorriso makes
// bootable UEFI media.
inline std::vector<uint8_t> xorriso_iso() {
  ScratchDir dir;
  const std::string d = dir.path();
  run_tool("mkdir " + d + "/root && echo x > " + d + "/root/a && truncate -s 2M " + d + "/efi.img && mformat -i " +
           d + "/efi.img ::");
  run_tool("xorriso -as mkisofs -o " + d + "/out.iso -R -e --interval:appended_partition_2:all:: -no-emul-boot " +
           "-append_partition 2 0xef " + d + "/efi.img -appended_part_as_gpt " + d + "/root");
  return support::read_file(d + "/out.iso");
}

// Reads and rewrites the GPT header at an LBA of an image, keeping its CRCs right unless
// told otherwise.
struct GptPatch {
  std::vector<uint8_t> &image;
  uint32_t block_size;
  uint64_t lba;

  EFI_PARTITION_TABLE_HEADER header() const {
    EFI_PARTITION_TABLE_HEADER h;
    std::memcpy(&h, image.data() + lba * block_size, sizeof(h));
    return h;
  }
  void put(const EFI_PARTITION_TABLE_HEADER &h, bool fix_crc = true) {
    EFI_PARTITION_TABLE_HEADER copy = h;
    if (fix_crc) {
      copy.HeaderCRC32 = 0;
      std::memcpy(image.data() + lba * block_size, &copy, sizeof(copy));
      const uint32_t size = copy.HeaderSize <= 512 ? copy.HeaderSize : 92;
      copy.HeaderCRC32 = fake::crc32(image.data() + lba * block_size, size);
    }
    std::memcpy(image.data() + lba * block_size, &copy, sizeof(copy));
  }
  EFI_PARTITION_ENTRY entry(size_t i) const {
    const EFI_PARTITION_TABLE_HEADER h = header();
    EFI_PARTITION_ENTRY e;
    std::memcpy(&e, image.data() + h.PartitionEntryLBA * block_size + i * h.SizeOfPartitionEntry, sizeof(e));
    return e;
  }
  // Rewrites entry i and the array CRC of this header.
  void put_entry(size_t i, const EFI_PARTITION_ENTRY &e) {
    EFI_PARTITION_TABLE_HEADER h = header();
    uint8_t *array = image.data() + h.PartitionEntryLBA * block_size;
    std::memcpy(array + i * h.SizeOfPartitionEntry, &e, sizeof(e));
    h.PartitionEntryArrayCRC32 = fake::crc32(array, size_t(h.NumberOfPartitionEntries) * h.SizeOfPartitionEntry);
    put(h);
  }
};

}  // namespace state_test
