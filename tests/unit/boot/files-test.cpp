// Files and directories against the fake's in-memory file system: whole-file reads with
// their zero tail, files that lie about their size, firmware that serves short reads,
// the 16 GiB limit, directory iteration, and no handle left open after any failure.
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "boot/efi-files.h"
#include "tests/fakes/fake-device-path-text.h"
#include "tests/fakes/fake-files.h"
#include "tests/fakes/stub/firmware-test.h"

namespace {

using Bytes = std::vector<uint8_t>;
using corvane::FileHandle;
using corvane::PoolPtr;

constexpr uint64_t GiB16 = uint64_t(1) << 34;
constexpr size_t MiB = size_t(1) << 20;

// Test contents that repeat only every 256 bytes; pattern(3) is {1, 8, 15}. The first zero is at
// index 73, so in the short rows a zero can only come from the tail that the reader adds.
Bytes pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; i++) b[i] = uint8_t(i * 7 + 1);
  return b;
}

// Refuses pool requests above a limit, as firmware short of memory does, and offers
// LocateDevicePath.
class FilesFirmware : public fake::FakeFirmware {
 public:
  // Notes the size of every refused request, so a test can tell whether a read got as far as
  // allocating. The limit itself is still allowed; anything larger never reaches the underlying
  // allocator, which keeps a 16 GiB request from using real memory.
  EFI_STATUS AllocatePool(EFI_MEMORY_TYPE type, UINTN size, void **buffer) override {
    if (size > pool_limit) {
      refused_pool_sizes.push_back(size);
      return EFI_OUT_OF_RESOURCES;
    }
    return FakeFirmware::AllocatePool(type, size, buffer);
  }
  EFI_STATUS LocateDevicePath(const EFI_GUID *protocol, EFI_DEVICE_PATH **path, EFI_HANDLE *device) override {
    return fake::locate_device_path(*this, protocol, path, device);
  }
  UINTN pool_limit = UINTN(1) << 30;
  std::vector<UINTN> refused_pool_sizes;
};

class FilesTest : public fake::FirmwareTest<FilesFirmware> {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    device = fs.install(fw);
  }
  // The caller owns the root handle and must let it go before the file system is destroyed. The
  // check is an EXPECT because gtest's ASSERT cannot be used in a function that returns a value.
  FileHandle open_root() {
    EFI_FILE *root = nullptr;
    EXPECT_EQ(corvane::open_volume(device, &root), EFI_SUCCESS);
    return FileHandle(root);
  }

  // Members of a derived class are destroyed before its base, and fw lives in the base; moving
  // this into a base of the fixture would change that order.
  fake::FakeFileSystem fs;  // destroyed before fw: it checks for handles left open
  EFI_HANDLE device = nullptr;
};

// ---- file_read.

TEST_F(FilesTest, FileReadReturnsContentsFollowedByZeros) {
  // The allocation follows the announced size, not the delivered one: rounded up to even, plus 2.
  // So 3 gives 4 + 2 = 6, a claimed 10 gives 12, and 4321 gives 4322 + 2 = 4324.
  const struct {
    const char *name;
    Bytes contents;
    std::optional<UINT64> file_size;  // what GetInfo claims, when it lies
    UINTN chunk_cap;                  // most bytes the firmware serves per Read
    size_t expected_size;
    size_t expected_alloc;
  } rows[] = {
      {"empty file", {}, {}, UINTN(-1), 0, 2},
      {"3 bytes: three zeros", pattern(3), {}, UINTN(-1), 3, 6},
      {"4 bytes: two zeros", pattern(4), {}, UINTN(-1), 4, 6},
      {"claims 10, delivers 3", pattern(3), 10, UINTN(-1), 3, 12},
      {"claims 4, delivers 3: the odd end still gets a whole 0 unit", pattern(3), 4, UINTN(-1), 3, 6},
      {"claims 2 of 5: only what was announced", pattern(5), 2, UINTN(-1), 2, 4},
      {"firmware serves 1000 bytes per Read", pattern(4321), {}, 1000, 4321, 4324},
      {"firmware serves 1 byte per Read", pattern(9), {}, 1, 9, 12},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    fake::FakeNode &node = fs.add_file(u"\\f.bin", row.contents);
    // Assigned in each row, also when it is empty, since all rows use the same path and an earlier
    // row's false size must not remain.
    node.file_size = row.file_size;
    fs.read_chunk_cap = row.chunk_cap;
    FileHandle root = open_root();
    uint8_t *buf = nullptr;
    size_t size = 0xbeef;
    ASSERT_EQ(corvane::file_read(root.get(), u"f.bin", &buf, &size), EFI_SUCCESS);
    PoolPtr<uint8_t> owner(buf);
    EXPECT_EQ(size, row.expected_size);
    EXPECT_EQ(fw.pool_size(buf), row.expected_alloc);
    // Cuts the contents to what should arrive, as in the row that announces 2 of 5 bytes.
    Bytes expected(row.contents.begin(), row.contents.begin() + row.expected_size);
    EXPECT_EQ(Bytes(buf, buf + size), expected);
    // An odd size needs three zeros, so that a whole zero unit follows at an even offset. With
    // size 3, byte 3 fills up the unit and bytes 4 and 5 form the terminator.
    size_t zeros = 2 + (size & 1);
    EXPECT_EQ(Bytes(buf + size, buf + size + zeros), Bytes(zeros, 0));
    if (size % 2 == 0) EXPECT_EQ(reinterpret_cast<const char16_t *>(buf)[size / 2], 0);
    // The root counts as an open handle too, so it has to go before the count can be 0.
    root.reset();
    EXPECT_EQ(fs.open_handles(), 0u);
  }
}

TEST_F(FilesTest, FileReadAsksForAtMostOneMebibytePerRead) {
  // The file has 3145733 bytes. At 716800 per Read, three reads leave 995333, which is below the 1
  // MiB cap and is therefore requested as it is; a fourth leaves 278533. The exact lists also show
  // that no extra Read follows once the announced size has arrived.
  const struct {
    const char *name;
    UINTN chunk_cap;
    std::vector<UINTN> expected_requests;
  } rows[] = {
      {"whole chunks", UINTN(-1), {MiB, MiB, MiB, 5}},
      {"firmware serving 700 KiB: each request is what remains, capped",
       700 * 1024,
       {MiB, MiB, MiB, 3 * MiB + 5 - 3 * 700 * 1024, 3 * MiB + 5 - 4 * 700 * 1024}},
  };
  Bytes contents = pattern(3 * MiB + 5);
  fs.add_file(u"big", contents);
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    fs.read_chunk_cap = row.chunk_cap;
    // The fake keeps adding to this record, so the first row's requests would otherwise show up in
    // the second.
    fs.file_read_sizes.clear();
    FileHandle root = open_root();
    uint8_t *buf = nullptr;
    size_t size = 0;
    ASSERT_EQ(corvane::file_read(root.get(), u"big", &buf, &size), EFI_SUCCESS);
    PoolPtr<uint8_t> owner(buf);
    EXPECT_EQ(size, contents.size());
    EXPECT_EQ(std::memcmp(buf, contents.data(), size), 0);
    EXPECT_EQ(fs.file_read_sizes, row.expected_requests);
  }
}

TEST_F(FilesTest, FileReadFailuresLeaveNothingOpenOrAllocated) {
  const struct {
    const char *name;
    void (*setup)(fake::FakeNode &);
    const char16_t *path;
    EFI_STATUS expected;
  } rows[] = {
      {"missing file", [](fake::FakeNode &) {}, u"nope", EFI_NOT_FOUND},
      {"missing directory on the way", [](fake::FakeNode &) {}, u"no\\f.bin", EFI_NOT_FOUND},
      {"open fails but hands out a handle",
       [](fake::FakeNode &n) {
         // The firmware reports failure yet still stores a handle. The expectations stay the same
         // as for the other rows: the error is returned and only the root is open.
         n.open_status = EFI_ACCESS_DENIED;
         n.open_returns_handle = true;
       },
       u"f.bin", EFI_ACCESS_DENIED},
      {"GetInfo fails", [](fake::FakeNode &n) { n.info_status = EFI_DEVICE_ERROR; }, u"f.bin", EFI_DEVICE_ERROR},
      {"first Read fails", [](fake::FakeNode &n) { n.read_status = EFI_DEVICE_ERROR; }, u"f.bin",
       EFI_DEVICE_ERROR},
      {"Read fails after the first chunk",
       [](fake::FakeNode &n) {
         n.read_status = EFI_VOLUME_CORRUPTED;
         // The file is 10 bytes longer than one chunk, so the first Read succeeds and the second
         // fails. By then the buffer is allocated and partly filled, and it must still be freed.
         n.read_error_offset = MiB;
       },
       u"f.bin", EFI_VOLUME_CORRUPTED},
      {"one byte over 16 GiB", [](fake::FakeNode &n) { n.file_size = GiB16 + 1; }, u"f.bin", EFI_BAD_BUFFER_SIZE},
      {"exactly 16 GiB, more than memory holds", [](fake::FakeNode &n) { n.file_size = GiB16; }, u"f.bin",
       EFI_OUT_OF_RESOURCES},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    fake::FakeNode &node = fs.add_file(u"f.bin", pattern(MiB + 10));
    // Puts every field back to its default before the row damages the node again. Name and parent
    // have to be given anew, because the assignment replaces the whole node.
    node = fake::FakeNode{.name = u"f.bin", .parent = &fs.root(), .contents = pattern(MiB + 10)};
    row.setup(node);
    fw.refused_pool_sizes.clear();
    FileHandle root = open_root();
    uint8_t sentinel = 0;
    uint8_t *buf = &sentinel;
    size_t size = 0xbeef;
    EXPECT_EQ(corvane::file_read(root.get(), row.path, &buf, &size), row.expected);
    // On failure neither output may be written, not even with null or 0; the sentinel address and
    // the odd size would reveal it.
    EXPECT_EQ(buf, &sentinel);
    EXPECT_EQ(size, 0xbeefu);
    EXPECT_EQ(fs.open_handles(), 1u);  // the root only
    root.reset();
    EXPECT_EQ(fs.open_handles(), 0u);
    EXPECT_EQ(fw.live_pool_count(), 0u);
  }
}

TEST_F(FilesTest, SixteenGibibytesIsTheLimit) {
  // Exactly 16 GiB passes the size check and reaches the allocation (which the fake refuses);
  // a byte more never asks for memory.
  fake::FakeNode &node = fs.add_file(u"huge", "x");
  FileHandle root = open_root();
  uint8_t *buf = nullptr;
  size_t size = 0;
  // Only the claimed size changes; the file really holds one byte, since the read should never get
  // as far as its contents.
  node.file_size = GiB16;
  EXPECT_EQ(corvane::file_read(root.get(), u"huge", &buf, &size), EFI_OUT_OF_RESOURCES);
  // The single refused request is the file size plus the 2 terminating bytes, with no rounding
  // because the size is even.
  EXPECT_EQ(fw.refused_pool_sizes, std::vector<UINTN>{GiB16 + 2});
  node.file_size = GiB16 + 1;
  fw.refused_pool_sizes.clear();
  EXPECT_EQ(corvane::file_read(root.get(), u"huge", &buf, &size), EFI_BAD_BUFFER_SIZE);
  EXPECT_TRUE(fw.refused_pool_sizes.empty());
}

TEST_F(FilesTest, FileReadResolvesPathsRelativeToTheDirectory) {
  fs.add_file(u"\\loader\\keys\\a.key", "key-a");
  FileHandle root = open_root();
  EFI_FILE *dir = nullptr;
  ASSERT_EQ(corvane::open_directory(root.get(), u"\\loader", &dir), EFI_SUCCESS);
  FileHandle dir_owner(dir);
  // The first path is looked up below the open directory. The leading backslash of the second
  // starts again at the volume's root, so both lead to the same file.
  for (const char16_t *path : {u"keys\\a.key", u"\\loader\\keys\\a.key"}) {
    uint8_t *buf = nullptr;
    size_t size = 0;
    ASSERT_EQ(corvane::file_read(dir, path, &buf, &size), EFI_SUCCESS);
    PoolPtr<uint8_t> owner(buf);
    EXPECT_STREQ(reinterpret_cast<const char *>(buf), "key-a");
  }
}

TEST_F(FilesTest, NullArgumentsHalt) {
  FileHandle root = open_root();
  // The table holds plain function pointers, and only lambdas without captures convert to those. A
  // static variable can be used inside them without being captured.
  static EFI_FILE *file;
  file = root.get();
  const struct {
    void (*call)();
    const char *condition;
  } rows[] = {
      {[] {
         uint8_t *buf;
         (void)corvane::file_read(nullptr, u"x", &buf, nullptr);
       },
       "'dir'"},
      {[] {
         uint8_t *buf;
         (void)corvane::file_read(file, nullptr, &buf, nullptr);
       },
       "'name'"},
      {[] {
         EFI_FILE_INFO *info;
         (void)corvane::get_file_info(nullptr, &info);
       },
       "'handle'"},
      {[] {
         EFI_FILE *dir;
         (void)corvane::open_directory(nullptr, u"x", &dir);
       },
       "'root'"},
      {[] {
         EFI_FILE_INFO *info = nullptr;
         size_t size = 0;
         (void)corvane::readdir(nullptr, &info, &size);
       },
       "'handle'"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.condition);
    // The rows share one firmware, so the traces of the previous halt are removed first. The
    // console matters most: two rows expect the same 'handle' condition, and an old message could
    // satisfy the later one.
    fw.halted = false;
    fw.clear_console();
    corvane::assertion_in_progress = false;
    expect_halt(row.call);
    EXPECT_NE(console_utf8().find(std::string("Assertion ") + row.condition), std::string::npos) << console_utf8();
  }
}

// ---- open_volume, get_file_info, open_directory.

TEST_F(FilesTest, OpenVolumePassesFirmwareFailures) {
  EFI_FILE *root = nullptr;
  // A fresh handle carries no protocols, so this failure comes from looking up the file system;
  // the next one comes from opening its volume.
  EXPECT_EQ(corvane::open_volume(fw.new_handle(), &root), EFI_UNSUPPORTED);  // no file system there
  fs.open_volume_status = EFI_MEDIA_CHANGED;
  EXPECT_EQ(corvane::open_volume(device, &root), EFI_MEDIA_CHANGED);
  EXPECT_EQ(root, nullptr);
}

// A record is 80 bytes plus the name with its NUL. The first buffer of 592 bytes has room for 256
// units, so a name of 255 fits exactly. A name of 256 needs 80 + 257 * 2 = 594 bytes and causes
// one second allocation.
TEST_F(FilesTest, GetFileInfoRegrowsForLongNames) {
  const struct {
    const char *name;
    size_t units;
    std::vector<UINTN> expected_allocations;
  } rows[] = {
      {"fits the first buffer", 255, {592}},
      {"256 units and the NUL do not", 256, {592, 80 + 257 * 2}},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    std::u16string name(row.units, u'n');
    fs.add_file(name, "abc");
    FileHandle root = open_root();
    EFI_FILE *file = nullptr;
    ASSERT_EQ(root->Open(root.get(), &file, name.c_str(), EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
    FileHandle file_owner(file);
    // Discards the sizes recorded so far, so that the list holds only what get_file_info
    // allocates.
    fw.pool_sizes_allocated.clear();
    EFI_FILE_INFO *info = nullptr;
    ASSERT_EQ(corvane::get_file_info(file, &info), EFI_SUCCESS);
    PoolPtr<EFI_FILE_INFO> info_owner(info);
    EXPECT_EQ(fw.pool_sizes_allocated, row.expected_allocations);
    EXPECT_EQ(info->FileSize, 3u);
    EXPECT_EQ(std::u16string(info->FileName), name);
  }
}

TEST_F(FilesTest, OpenDirectory) {
  fs.add_file(u"\\loader\\random-seed", "seed");
  fs.add_dir(u"\\loader\\broken").info_status = EFI_DEVICE_ERROR;
  const struct {
    const char16_t *path;
    EFI_STATUS expected;
  } rows[] = {
      {u"\\loader", EFI_SUCCESS},
      {u"\\", EFI_SUCCESS},
      {u"\\loader\\random-seed", EFI_LOAD_ERROR},  // a regular file
      {u"\\loader\\missing", EFI_NOT_FOUND},
      {u"\\loader\\broken", EFI_DEVICE_ERROR},
  };
  FileHandle root = open_root();
  for (const auto &row : rows) {
    SCOPED_TRACE(testing::PrintToString(std::u16string(row.path).size()));
    EFI_FILE *dir = nullptr;
    // A regular file opens without error and is only recognised from its file information, as is
    // the broken directory. In both cases the handle already obtained has to be closed again.
    EXPECT_EQ(corvane::open_directory(root.get(), row.path, &dir), row.expected);
    EXPECT_EQ(fs.open_handles(), row.expected == EFI_SUCCESS ? 2u : 1u);
    EXPECT_EQ(dir != nullptr, row.expected == EFI_SUCCESS);
    // Closed by hand inside the loop, because the next row counts the open handles again.
    if (dir) dir->Close(dir);
  }
}

// ---- readdir.

std::vector<std::u16string> list(EFI_FILE *dir, FilesFirmware &fw, std::vector<UINTN> *allocations = nullptr) {
  std::vector<std::u16string> names;
  EFI_FILE_INFO *info = nullptr;
  size_t size = 0;
  fw.pool_sizes_allocated.clear();
  for (;;) {
    // Buffer and size go back in unchanged on every turn; that is how readdir can reuse one
    // allocation for the whole listing.
    EFI_STATUS s = corvane::readdir(dir, &info, &size);
    EXPECT_EQ(s, EFI_SUCCESS);
    if (s != EFI_SUCCESS) {
      // After an error the buffer still belongs to the caller, unlike at the end of the directory,
      // where readdir sets the pointer to null.
      corvane::free(info);
      break;
    }
    if (!info) {
      EXPECT_EQ(size, 0u);
      break;
    }
    // The size is the capacity of the buffer, which may be larger than the current record.
    EXPECT_GE(size, info->Size);
    names.emplace_back(info->FileName);
  }
  // Copied before returning, as a later listing clears the firmware's record.
  if (allocations) *allocations = fw.pool_sizes_allocated;
  return names;
}

TEST_F(FilesTest, ReaddirListsEntriesAndKeepsTheGrownBuffer) {
  // With its NUL the name takes 301 units, so its record needs 80 + 602 = 682 bytes, more than the
  // initial 592.
  std::u16string long_name(300, u'L');
  fs.add_file(u"\\d\\a.cred", "a");
  fs.add_file(u"\\d\\" + long_name, "b");
  fs.add_file(u"\\d\\z.cred", "c");
  fs.add_dir(u"\\d\\sub");
  FileHandle root = open_root();
  EFI_FILE *dir = nullptr;
  ASSERT_EQ(corvane::open_directory(root.get(), u"d", &dir), EFI_SUCCESS);
  FileHandle dir_owner(dir);

  std::vector<UINTN> allocations;
  EXPECT_EQ(list(dir, fw, &allocations),
            (std::vector<std::u16string>{u".", u"..", u"a.cred", long_name, u"z.cred", u"sub"}));
  // One 592-byte buffer, regrown once for the long name and kept for the rest.
  EXPECT_EQ(allocations, (std::vector<UINTN>{592, 80 + 301 * 2}));
}

TEST_F(FilesTest, ReaddirOfEmptyRootEndsAtOnce) {
  FileHandle root = open_root();
  // The root has no "." or ".." entries, so the first call already reports the end.
  EXPECT_TRUE(list(root.get(), fw).empty());
}

TEST_F(FilesTest, ReaddirPassesReadErrorsAndTheCallerFreesTheBuffer) {
  fs.add_file(u"\\d\\one", "1");
  fs.add_file(u"\\d\\two", "2");
  // Without the dot entries "one" is the first record, which lets the single successful read below
  // be predicted.
  fs.dot_entries = false;
  fake::FakeNode *d = fs.find(u"\\d");
  d->read_status = EFI_DEVICE_ERROR;
  // For this directory the offset counts entries: the first is delivered and the second read
  // fails.
  d->read_error_offset = 1;
  FileHandle root = open_root();
  EFI_FILE *dir = nullptr;
  ASSERT_EQ(corvane::open_directory(root.get(), u"d", &dir), EFI_SUCCESS);
  FileHandle dir_owner(dir);
  EFI_FILE_INFO *info = nullptr;
  size_t size = 0;
  ASSERT_EQ(corvane::readdir(dir, &info, &size), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(info->FileName), u"one");
  EXPECT_EQ(corvane::readdir(dir, &info, &size), EFI_DEVICE_ERROR);
  // The failed call keeps the buffer and its capacity instead of freeing them, so the caller must
  // release it even after an error.
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(size, 592u);
  corvane::free(info);
}

// ---- load_file_from_simple_filesystem.

Bytes node(uint8_t type, uint8_t subtype, const Bytes &payload) {
  // The length covers the 4 header bytes as well as the payload and is stored low byte first. A
  // 6-byte payload, for example, gives 10, stored as 0a 00.
  size_t length = 4 + payload.size();
  Bytes b = {type, subtype, uint8_t(length), uint8_t(length >> 8)};
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}
// The payload is the text in little-endian UTF-16 with its zero unit, so u"\\x" takes 6 bytes.
Bytes file_node(const std::u16string &s) {
  Bytes payload;
  for (char16_t c : s) payload.insert(payload.end(), {uint8_t(c), uint8_t(c >> 8)});
  payload.insert(payload.end(), {0, 0});
  return node(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, payload);
}
// Only concatenates; the caller has to put END last, or the path has no terminator.
Bytes join(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes &p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}
const Bytes END = {0x7f, 0xff, 0x04, 0x00};
const Bytes PCI = node(HARDWARE_DEVICE_PATH, 1, {0x00, 0x1f});
const Bytes PARTITION = node(MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, Bytes(38, 0x11));

class LoadFileTest : public fake::FirmwareTest<FilesFirmware> {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    // The volume gets the device path PCI, PARTITION. Test paths that begin with the same two
    // nodes find this volume, and the nodes after them name the file.
    fs.install(fw, nullptr, join({PCI, PARTITION, END}));
    fs.add_file(u"\\EFI\\images\\extra.txt", "extra");
  }
  // The bytes of dp in an exactly sized buffer, so a walk past the end is caught.
  EFI_STATUS load(const Bytes &dp, uint8_t **buf, size_t *size) {
    std::unique_ptr<uint8_t[]> copy(new uint8_t[dp.size()]);
    std::memcpy(copy.get(), dp.data(), dp.size());
    return corvane::load_file_from_simple_filesystem(reinterpret_cast<EFI_DEVICE_PATH *>(copy.get()), buf, size);
  }

  fake::FakeFileSystem fs;
};

TEST_F(LoadFileTest, ReadsTheFileNamedAfterTheVolume) {
  // Both shapes name the same file. In the second the later nodes carry no backslashes, so the
  // conversion to one path has to insert them.
  const struct {
    const char *name;
    Bytes dp;
  } rows[] = {
      {"one file-path node", join({PCI, PARTITION, file_node(u"\\EFI\\images\\extra.txt"), END})},
      {"one node per component", join({PCI, PARTITION, file_node(u"\\EFI"), file_node(u"images"),
                                       file_node(u"extra.txt"), END})},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    uint8_t *buf = nullptr;
    size_t size = 0;
    ASSERT_EQ(load(row.dp, &buf, &size), EFI_SUCCESS);
    PoolPtr<uint8_t> owner(buf);
    EXPECT_EQ(size, 5u);
    // The file has no terminator of its own; comparing it as a string relies on the zeros that the
    // file reader appends.
    EXPECT_STREQ(reinterpret_cast<const char *>(buf), "extra");
    EXPECT_EQ(fs.open_handles(), 0u);
  }
}

TEST_F(LoadFileTest, FailuresCloseTheVolume) {
  // Declared outside the loop so that it outlives its registration in fw; only the row that needs
  // a failing conversion installs it.
  fake::FakeDevicePathToText converter;
  const struct {
    const char *name;
    Bytes dp;
    bool failing_converter;
    EFI_STATUS expected;
  } rows[] = {
      {"no file part", join({PCI, PARTITION, END}), false, EFI_INVALID_PARAMETER},
      {"file missing", join({PCI, PARTITION, file_node(u"\\nope"), END}), false, EFI_NOT_FOUND},
      {"not on a volume", join({node(HARDWARE_DEVICE_PATH, 1, {0x01, 0x02}), file_node(u"\\x"), END}), false,
       EFI_NOT_FOUND},
      {"file part not convertible to text", join({PCI, PARTITION, file_node(u"\\x"), END}), true,
       EFI_OUT_OF_RESOURCES},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    EFI_HANDLE converter_handle = nullptr;
    if (row.failing_converter) {
      converter.fail = true;
      converter_handle = converter.install(fw);
    }
    uint8_t sentinel = 0;
    uint8_t *buf = &sentinel;
    size_t size = 0xbeef;
    // Rows fail at different depths: without a matching volume nothing is opened, while a missing
    // file is only noticed once the volume is open. The same clean-up is expected of both.
    EXPECT_EQ(load(row.dp, &buf, &size), row.expected);
    EXPECT_EQ(buf, &sentinel);
    EXPECT_EQ(size, 0xbeefu);
    EXPECT_EQ(fs.open_handles(), 0u);
    EXPECT_EQ(fw.live_pool_count(), 0u);
    // The converter is a local object while fw lives on after the test body, so its protocol must
    // be removed before it is destroyed.
    if (converter_handle) {
      const EFI_GUID &guid = EFI_DEVICE_PATH_TO_TEXT_PROTOCOL::guid;
      EXPECT_EQ(fw.boot_services()->UninstallProtocolInterface(converter_handle, &guid, &converter.protocol),
                EFI_SUCCESS);
    }
  }
}

// ---- The fake file system is no looser than OVMF's FAT driver.

class FakeFileSystemTest : public FilesTest {};

TEST_F(FakeFileSystemTest, ProtocolRules) {
  fs.add_file(u"\\Dir\\File.txt", "abc");
  FileHandle root = open_root();
  EFI_FILE *f = nullptr;
  EXPECT_EQ(root->Open(root.get(), &f, u"\\dir\\missing", EFI_FILE_MODE_READ, 0), EFI_NOT_FOUND);
  // A regular file in the middle of a path is treated as a missing directory.
  EXPECT_EQ(root->Open(root.get(), &f, u"\\dir\\file.txt\\x", EFI_FILE_MODE_READ, 0), EFI_NOT_FOUND);
  // Writing without reading is an invalid mode, whereas reading with writing is a valid mode that
  // this volume refuses.
  EXPECT_EQ(root->Open(root.get(), &f, u"\\dir\\file.txt", EFI_FILE_MODE_WRITE, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(root->Open(root.get(), &f, u"\\dir\\file.txt", EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0),
            EFI_WRITE_PROTECTED);
  EXPECT_EQ(root->Open(root.get(), &f, nullptr, EFI_FILE_MODE_READ, 0), EFI_INVALID_PARAMETER);
  // None of the failed opens may leave a handle behind; the one counted is the root.
  EXPECT_EQ(fs.open_handles(), 1u);

  // FAT names match in any letter case.
  ASSERT_EQ(root->Open(root.get(), &f, u"\\DIR\\FILE.TXT", EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
  FileHandle file(f);
  char buf[8] = {};
  UINTN size = sizeof(buf);
  EXPECT_EQ(f->Read(f, &size, buf), EFI_SUCCESS);
  EXPECT_EQ(size, 3u);
  // Read has replaced the size with the 3 bytes delivered, so the full capacity must be offered
  // again.
  size = sizeof(buf);
  EXPECT_EQ(f->Read(f, &size, buf), EFI_SUCCESS);  // at the end: 0 bytes, not an error
  EXPECT_EQ(size, 0u);
  // Moving past the end is allowed and only the next Read fails. Position 3, exactly at the end,
  // gave 0 bytes and success above.
  EXPECT_EQ(f->SetPosition(f, 4), EFI_SUCCESS);
  size = sizeof(buf);
  EXPECT_EQ(f->Read(f, &size, buf), EFI_DEVICE_ERROR);  // beyond the end
  EXPECT_EQ(f->Write(f, &size, buf), EFI_ACCESS_DENIED);

  // Directory reads: one record per Read, the needed size when it does not fit.
  EFI_FILE *d = nullptr;
  ASSERT_EQ(root->Open(root.get(), &d, u"dir", EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
  FileHandle dir(d);
  // The bytes are later read as an EFI_FILE_INFO, whose 64-bit fields need this alignment.
  alignas(8) uint8_t record[128];
  size = 10;
  // A record that does not fit is not skipped: the directory stays where it is, and the larger
  // Read below still gets ".".
  EXPECT_EQ(d->Read(d, &size, record), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 80u + 2 * 2);  // "."
  size = sizeof(record);
  ASSERT_EQ(d->Read(d, &size, record), EFI_SUCCESS);
  auto *info = reinterpret_cast<EFI_FILE_INFO *>(record);
  EXPECT_EQ(info->Size, size);
  EXPECT_EQ(std::u16string(info->FileName), u".");
  EXPECT_NE(info->Attribute & EFI_FILE_DIRECTORY, 0u);
  EXPECT_EQ(d->SetPosition(d, 1), EFI_UNSUPPORTED);

  // Delete closes the handle even though it fails.
  EXPECT_EQ(d->Delete(dir.release()), EFI_WARN_DELETE_FAILURE);
  // The root and the file opened earlier remain.
  EXPECT_EQ(fs.open_handles(), 2u);
}

TEST_F(FakeFileSystemTest, LeftOpenHandlesFailTheTest) {
  // Kept on the heap so that its destruction, where the check runs, can be placed inside the macro
  // that expects the failure.
  auto leaky = std::make_unique<fake::FakeFileSystem>();
  EFI_HANDLE h = leaky->install(fw);
  // Deliberately a raw pointer: a FileHandle would close the root, and nothing would be left open
  // to report.
  EFI_FILE *root = nullptr;
  ASSERT_EQ(corvane::open_volume(h, &root), EFI_SUCCESS);
  EXPECT_NONFATAL_FAILURE(leaky.reset(), "still open");
}

}  // namespace
