// Initrd loading: the LoadFile2 media device, the "initrd=" files route, the table and the
// PCR 9 event.
#include "kernel/efi-stub/initrd.h"

#include <map>

#include <gtest/gtest.h>

#include "efi/load-file.h"
#include "tests/unit/efi-stub/efisteps-fakes.h"

namespace {

using namespace zorva;
using efi_stub_test::utf16_bytes;

// One file system of named files and one optional LoadFile2 initrd.
struct InitrdFirmware : fake::FakeFirmware {
  // The protocol callbacks receive interface pointers and no context, so they reach the fixture's
  // state through this pointer. The constructor sets it and the destructor clears it, so two
  // instances must not be alive at the same time.
  static inline InitrdFirmware *self = nullptr;

  // LoadFile2
  EFI_LOAD_FILE2_PROTOCOL lf2{};
  // While this is null, LocateDevicePath answers EFI_NOT_FOUND, which is how a test takes the
  // media device away.
  EFI_HANDLE lf2_handle = nullptr;
  std::vector<uint8_t> initrd;
  // Status for a call with no buffer or one that is too small. Tests change it to script firmware
  // that answers the size probe differently.
  EFI_STATUS probe_answer = EFI_BUFFER_TOO_SMALL;

  // Files
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL sfs{};
  // A single file object stands for whichever file was opened last: open() points open_file at the
  // contents and rewinds position, so reads of two open files cannot be interleaved.
  EFI_FILE_PROTOCOL root{}, file{};
  std::map<std::u16string, std::vector<uint8_t>> files;
  std::vector<std::u16string> opened;
  const std::vector<uint8_t> *open_file = nullptr;
  size_t position = 0;
  unsigned closes = 0;
  bool read_stalls = false;

  static EFI_STATUS EFIAPI load_file(EFI_LOAD_FILE2_PROTOCOL *, EFI_DEVICE_PATH *path, BOOLEAN policy, UINTN *size,
                                     void *buffer) {
    // The path must already be advanced to its end node, as LocateDevicePath leaves it; a caller
    // that passes the full path is refused.
    if (path->Type != END_DEVICE_PATH_TYPE || policy) return EFI_INVALID_PARAMETER;
    if (!buffer || *size < self->initrd.size()) {
      *size = self->initrd.size();
      return self->probe_answer;
    }
    std::memcpy(buffer, self->initrd.data(), self->initrd.size());
    *size = self->initrd.size();
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI open_volume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *, EFI_FILE_PROTOCOL **out) {
    *out = &self->root;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI open(EFI_FILE_PROTOCOL *, EFI_FILE_PROTOCOL **out, const CHAR16 *name, UINT64 mode,
                                UINT64) {
    // The name is logged before the lookup, so names that fail to open can be checked too.
    self->opened.push_back(name);
    auto it = self->files.find(name);
    if (it == self->files.end() || mode != EFI_FILE_MODE_READ) return EFI_NOT_FOUND;
    self->open_file = &it->second;
    self->position = 0;
    *out = &self->file;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI close(EFI_FILE_PROTOCOL *) {
    self->closes++;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI read(EFI_FILE_PROTOCOL *, UINTN *size, void *buffer) {
    // A stalled read still returns EFI_SUCCESS but delivers zero bytes, which looks like the end
    // of the file to the caller.
    const size_t left = self->read_stalls ? 0 : self->open_file->size() - self->position;
    const size_t n = std::min<size_t>(*size, left);
    std::memcpy(buffer, self->open_file->data() + self->position, n);
    self->position += n;
    *size = n;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI get_info(EFI_FILE_PROTOCOL *, const EFI_GUID *type, UINTN *size, void *buffer) {
    // The caller must offer at least the fixed part of EFI_FILE_INFO. FileSize is the one field
    // given a value; the rest stays zero.
    if (!(*type == EFI_FILE_INFO::guid) || *size < sizeof(EFI_FILE_INFO)) return EFI_UNSUPPORTED;
    auto *info = static_cast<EFI_FILE_INFO *>(buffer);
    std::memset(info, 0, sizeof(*info));
    info->FileSize = self->open_file->size();
    return EFI_SUCCESS;
  }

  InitrdFirmware() {
    self = this;
    lf2.LoadFile = &load_file;
    sfs.OpenVolume = &open_volume;
    root.Open = &open;
    root.Close = &close;
    file.Close = &close;
    file.Read = &read;
    file.GetInfo = &get_info;
  }
  ~InitrdFirmware() override { self = nullptr; }

  // Ignores the path's contents and steps over 20 bytes, the length of the vendor node in
  // initrd_media_device_path, so that *path lands on the end node load_file expects.
  EFI_STATUS LocateDevicePath(const EFI_GUID *protocol, EFI_DEVICE_PATH **path, EFI_HANDLE *device) override {
    if (*protocol == EFI_LOAD_FILE2_PROTOCOL::guid && lf2_handle) {
      *path = reinterpret_cast<EFI_DEVICE_PATH *>(reinterpret_cast<uint8_t *>(*path) + 20);
      *device = lf2_handle;
      return EFI_SUCCESS;
    }
    return EFI_NOT_FOUND;
  }
};

// Holds the loaded image handed to the stub and owns whatever initrd a test leaves in record.
class InitrdTest : public efi_stub_test::StepsTest<InitrdFirmware> {
 protected:
  void SetUp() override {
    StepsTest::SetUp();
    // The volume sits on the handle that the image names as its boot device, which ties the
    // "initrd=" route to this fake file system.
    image.DeviceHandle = fw.install(&fw.sfs);
  }
  void TearDown() override {
    // The table entry goes first, then the pages, and the record last, because its base and size
    // are needed to free the pages. Five initrd bytes, for example, round up to one page.
    if (record) {
      fw.set_configuration_table(ZORVA_EFI_INITRD_MEDIA_GUID, nullptr);
      EXPECT_EQ(fw.FreePages(record->base, EFI_SIZE_TO_PAGES(record->size)), EFI_SUCCESS);
      EXPECT_EQ(fw.FreePool(record), EFI_SUCCESS);
    }
    StepsTest::TearDown();
  }
  void set_options(const std::u16string &text) {
    // The image keeps a raw pointer into the options member, so the text must live there and not
    // in a local. The size is in bytes without a terminator: "quiet" would count as 10.
    options = utf16_bytes(text);
    image.LoadOptions = options.data();
    image.LoadOptionsSize = uint32_t(options.size());
  }
  std::vector<uint8_t> loaded() const {
    auto *p = reinterpret_cast<const uint8_t *>(record->base);
    return std::vector<uint8_t>(p, p + record->size);
  }

  EFI_LOADED_IMAGE_PROTOCOL image{};
  std::vector<uint8_t> options;
  // Stays null when no initrd was published; TearDown then has nothing to free. A test that frees
  // the record itself must set it back to null.
  zorva_efi_initrd *record = nullptr;
};

// Covers all 24 bytes: the 20 that LocateDevicePath steps over and the 4 of the end node that
// load_file looks at.
TEST_F(InitrdTest, MediaDevicePathBytes) {
  const auto *b = reinterpret_cast<const uint8_t *>(&initrd_media_device_path);
  const std::vector<uint8_t> expected = {0x04, 0x03, 0x14, 0x00, 0x27, 0xe4, 0x68, 0x55, 0xfc, 0x68, 0x3d, 0x4f,
                                         0xac, 0x74, 0xca, 0x55, 0x52, 0x31, 0xcc, 0x68, 0x7f, 0xff, 0x04, 0x00};
  EXPECT_EQ(std::vector<uint8_t>(b, b + 24), expected);
}

TEST_F(InitrdTest, LoadFile2InitrdIsLoadedMeasuredAndPublished) {
  efi_stub_test::Measurers m;
  fw.install(&m.tcg2);
  fw.initrd = {1, 2, 3, 4, 5};
  fw.lf2_handle = fw.install(&fw.lf2);
  // Raised from the fixture's 5 because this test reads the messages of a successful load.
  stub_log_level = 10;
  ASSERT_EQ(stub_load_initrd(&image, 0x7fffffff, UINT64_MAX, &record), EFI_SUCCESS);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(loaded(), fw.initrd);
  EXPECT_EQ(fw.find_configuration_table(ZORVA_EFI_INITRD_MEDIA_GUID), record);
  ASSERT_EQ(m.events.size(), 1u);
  EXPECT_EQ(m.events[0].data, fw.initrd);
  // Measurers::record takes this length from the event's own first four bytes; the five initrd
  // bytes are kept apart in data.
  EXPECT_EQ(m.events[0].record.size(), 39u);
  EXPECT_EQ(console(),
            "EFI stub: Loaded initrd from ZORVA_EFI_INITRD_MEDIA_GUID device path\r\n"
            "EFI stub: Measured initrd data into PCR 9\r\n");
}

// The probe passes no buffer, so load_file returns probe_answer with size 0. Success at that point
// means there is nothing to load, and the stub reports it as EFI_LOAD_ERROR, the high bit plus 1
// in the message.
TEST_F(InitrdTest, ASizeProbeAnsweredWithSuccessIsALoadError) {
  fw.initrd = {};
  fw.probe_answer = EFI_SUCCESS;
  fw.lf2_handle = fw.install(&fw.lf2);
  EXPECT_EQ(stub_load_initrd(&image, 0x7fffffff, UINT64_MAX, &record), EFI_LOAD_ERROR);
  EXPECT_EQ(record, nullptr);
  EXPECT_EQ(console(), "EFI stub: ERROR: Failed to load initrd: 0x8000000000000001\r\n");
}

TEST_F(InitrdTest, NoinitrdAndAbsentSourcesGiveNoInitrd) {
  fw.initrd = {1};
  fw.lf2_handle = fw.install(&fw.lf2);
  // The option wins even though a working media device is installed.
  stub_options.noinitrd = true;
  EXPECT_EQ(stub_load_initrd(&image, 0x7fffffff, UINT64_MAX, &record), EFI_SUCCESS);
  EXPECT_EQ(record, nullptr);
  stub_options.noinitrd = false;

  // No media device: nothing on the hand-over entries, the files route on the PE entries.
  fw.lf2_handle = nullptr;
  // Without an image there are no load options to search for file names, so this too ends in
  // success with no record.
  EXPECT_EQ(stub_load_initrd(nullptr, 0x7fffffff, UINT64_MAX, &record), EFI_SUCCESS);
  set_options(u"console=ttyS0 quiet");
  EXPECT_EQ(stub_load_initrd(&image, 0x7fffffff, UINT64_MAX, &record), EFI_SUCCESS);
  EXPECT_EQ(record, nullptr);
  EXPECT_EQ(console(), "");
}

// The result is 5000 + 3 = 5003 bytes with no padding between the files. In the names, slashes
// become backslashes and the leading separator is dropped, so "/dir/b.img" is opened as
// "dir\b.img".
TEST_F(InitrdTest, FilesNamedByInitrdAreConcatenatedInCommandLineOrder) {
  fw.files[u"a.img"] = std::vector<uint8_t>(5000, 0xaa);
  fw.files[u"dir\\b.img"] = std::vector<uint8_t>(3, 0xbb);
  set_options(u"root=/dev/vda initrd=\\a.img quiet initrd=/dir/b.img");
  stub_log_level = 10;
  ASSERT_EQ(stub_load_initrd(&image, 0x7fffffff, UINT64_MAX, &record), EFI_SUCCESS);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(fw.opened, (std::vector<std::u16string>{u"a.img", u"dir\\b.img"}));
  std::vector<uint8_t> expected(5000, 0xaa);
  expected.insert(expected.end(), 3, 0xbb);
  EXPECT_EQ(loaded(), expected);
  // Two files and two volumes: the volume is opened and closed again for each "initrd=" option.
  EXPECT_EQ(fw.closes, 4u) << "each file and each volume";
  // One allocation, below the soft limit.
  ASSERT_FALSE(fw.allocate_pages_log.empty());
  // The log holds the address as requested, here the soft limit given to stub_load_initrd, and not
  // where the pages ended up.
  EXPECT_EQ(fw.allocate_pages_log.back().addr, 0x7fffffffu);
  EXPECT_NE(console().find("Loaded initrd from command line option"), std::string::npos);
}

TEST_F(InitrdTest, RegrownBufferLeavesOnlyTheResult) {
  // Each page-sized file grows the buffer: the old one is freed whole every time, and a
  // file that cannot be opened frees what was read so far.
  fw.files[u"a.img"] = std::vector<uint8_t>(4096, 0xaa);
  fw.files[u"b.img"] = std::vector<uint8_t>(4096, 0xbb);
  fw.files[u"c.img"] = std::vector<uint8_t>(4096, 0xcc);
  set_options(u"initrd=a.img initrd=b.img initrd=c.img");
  ASSERT_EQ(stub_load_initrd(&image, 0x7fffffff, UINT64_MAX, &record), EFI_SUCCESS);
  ASSERT_NE(record, nullptr);
  std::vector<uint8_t> expected(4096, 0xaa);
  expected.insert(expected.end(), 4096, 0xbb);
  expected.insert(expected.end(), 4096, 0xcc);
  EXPECT_EQ(loaded(), expected);
  const std::vector<fake::PageAllocation> live = fw.live_pages();
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0].addr, record->base);
  // 3 * 4096 bytes fill exactly three pages, so a buffer left over from an earlier step would show
  // up as a second live allocation.
  EXPECT_EQ(live[0].n_pages, 3u);

  // The first result is released by hand so that live_pages() can be expected empty after the
  // second run, and record is cleared so that TearDown does not free it again.
  fw.set_configuration_table(ZORVA_EFI_INITRD_MEDIA_GUID, nullptr);
  EXPECT_EQ(fw.FreePages(record->base, 3), EFI_SUCCESS);
  EXPECT_EQ(fw.FreePool(record), EFI_SUCCESS);
  record = nullptr;
  fw.files.erase(u"c.img");
  // a.img and b.img are read before c.img fails to open. The whole load fails; a partial initrd is
  // not handed over.
  EXPECT_EQ(stub_load_initrd(&image, 0x7fffffff, UINT64_MAX, &record), EFI_NOT_FOUND);
  EXPECT_EQ(record, nullptr);
  EXPECT_TRUE(fw.live_pages().empty()) << "the two files read are freed";
}

TEST_F(InitrdTest, FileRouteFailures) {
  // A name cut to 255 units.
  set_options(u"initrd=" + std::u16string(300, u'x'));
  EXPECT_EQ(stub_load_initrd(&image, 0x7fffffff, UINT64_MAX, &record), EFI_NOT_FOUND);
  ASSERT_EQ(fw.opened.size(), 1u);
  // The name is cut and still tried, so the failure comes from the file system, not from the
  // parser.
  EXPECT_EQ(fw.opened[0], std::u16string(255, u'x'));
  EXPECT_NE(console().find("ERROR: Failed to open file: "), std::string::npos);
  EXPECT_NE(console().find("ERROR: Failed to load initrd: 0x800000000000000e"), std::string::npos);

  // A file whose reads stop delivering before its size is an error, not an endless loop.
  fw.clear_console();
  fw.files[u"a.img"] = std::vector<uint8_t>(10, 1);
  // GetInfo still reports 10 bytes while each read returns none, so the loop can end only by
  // noticing the lack of progress.
  fw.read_stalls = true;
  set_options(u"initrd=a.img");
  EXPECT_EQ(stub_load_initrd(&image, 0x7fffffff, UINT64_MAX, &record), EFI_LOAD_ERROR);
  EXPECT_NE(console().find("ERROR: Failed to read file"), std::string::npos);
  EXPECT_TRUE(fw.live_pages().empty()) << "the pages are freed";
}

// A file of size 0 gives success with a null record, unlike the LoadFile2 route, where a
// successful probe of size 0 is an error.
TEST_F(InitrdTest, AnEmptyFileCountsAsNone) {
  fw.files[u"empty"] = {};
  set_options(u"initrd=empty");
  EXPECT_EQ(stub_load_initrd(&image, 0x7fffffff, UINT64_MAX, &record), EFI_SUCCESS);
  EXPECT_EQ(record, nullptr);
}

}  // namespace
