// Initrd loading: the LoadFile2 media device, the "initrd=" files route, the table and the
// PCR 9 event.
#include "kernel/efi-stub/initrd.h"

#include <cstring>

#include <gtest/gtest.h>

#include "efi/load-file.h"
#include "tests/fakes/fake-files.h"
#include "tests/fakes/fake-tcg2.h"
#include "tests/unit/kernel/efi-stub/steps-fixture.h"

namespace {

using namespace zorva;
using efi_stub_test::utf16_bytes;

// Firmware with one optional LoadFile2 initrd behind the initrd media device path.
struct InitrdFirmware : fake::FakeFirmware {
  // LoadFile is a plain C callback and load_file ignores its protocol argument, so the instance is
  // reached through this pointer. It holds one object: a second InitrdFirmware alive at the same
  // time would take over the callbacks of the first.
  static inline InitrdFirmware *self = nullptr;

  EFI_LOAD_FILE2_PROTOCOL lf2{};
  // Null means the firmware offers no initrd device, and LocateDevicePath then answers
  // EFI_NOT_FOUND. A test turns the device on by storing the handle it gets from installing lf2.
  EFI_HANDLE lf2_handle = nullptr;
  std::vector<uint8_t> initrd;
  // Status given to a call that passes no buffer or one that is too small. EFI_BUFFER_TOO_SMALL is
  // the normal reply to a size probe; a test may replace it to imitate firmware that answers
  // differently.
  EFI_STATUS probe_answer = EFI_BUFFER_TOO_SMALL;

  static EFI_STATUS EFIAPI load_file(EFI_LOAD_FILE2_PROTOCOL *, EFI_DEVICE_PATH *path, BOOLEAN policy, UINTN *size,
                                     void *buffer) {
    // By the time of this call LocateDevicePath has moved the path past the vendor node, so only
    // the end node may be left. A caller that passes the full path, or a true boot policy, is
    // refused.
    if (path->Type != END_DEVICE_PATH_TYPE || policy) return EFI_INVALID_PARAMETER;
    // The size is written back before the status is returned, so the caller can allocate and call
    // again. An empty initrd with a null buffer also lands here and reports size 0.
    if (!buffer || *size < self->initrd.size()) {
      *size = self->initrd.size();
      return self->probe_answer;
    }
    std::memcpy(buffer, self->initrd.data(), self->initrd.size());
    *size = self->initrd.size();
    return EFI_SUCCESS;
  }

  InitrdFirmware() {
    self = this;
    lf2.LoadFile = &load_file;
  }
  ~InitrdFirmware() override { self = nullptr; }

  // Like the real service, this returns the handle and advances the caller's path to the part that
  // was not matched. The vendor node is 20 bytes long (0x14 in its length field), so the step
  // leaves the path on the 4-byte end node that load_file checks for. The incoming path itself is
  // not compared.
  EFI_STATUS LocateDevicePath(const EFI_GUID *protocol, EFI_DEVICE_PATH **path, EFI_HANDLE *device) override {
    if (*protocol == EFI_LOAD_FILE2_PROTOCOL::guid && lf2_handle) {
      *path = reinterpret_cast<EFI_DEVICE_PATH *>(reinterpret_cast<uint8_t *>(*path) + 20);
      *device = lf2_handle;
      return EFI_SUCCESS;
    }
    return EFI_NOT_FOUND;
  }
};

class InitrdTest : public efi_stub_test::StepsTest<InitrdFirmware> {
 protected:
  void SetUp() override {
    StepsTest::SetUp();
    // The files route starts from the device the image came from, so names in "initrd=" resolve on
    // this fake volume.
    image.DeviceHandle = fs.install(fw);
  }
  void TearDown() override {
    // A record still set here belongs to the fixture. The table entry goes first, so it never
    // points at freed memory, then the pages, then the pool record. A test that releases the
    // record itself must set it back to null, or these frees run a second time.
    if (record) {
      fw.set_configuration_table(ZORVA_EFI_INITRD_MEDIA_GUID, nullptr);
      EXPECT_EQ(fw.FreePages(record->base, EFI_SIZE_TO_PAGES(record->size)), EFI_SUCCESS);
      EXPECT_EQ(fw.FreePool(record), EFI_SUCCESS);
    }
    // Checked after failing loads too, so an error path that leaves a file or volume open fails
    // its test here.
    EXPECT_EQ(fs.open_handles(), 0u);
    StepsTest::TearDown();
  }
  void set_options(const std::u16string &text) {
    // The bytes are kept in a member because the image holds only a raw pointer to them; a local
    // vector would be gone before the load runs. A later call replaces both pointer and size.
    options = utf16_bytes(text);
    image.LoadOptions = options.data();
    image.LoadOptionsSize = uint32_t(options.size());
  }
  // Copies the published range out of fake memory, using base as a plain address. Needs a non-null
  // record.
  std::vector<uint8_t> loaded() const {
    auto *p = reinterpret_cast<const uint8_t *>(record->base);
    return std::vector<uint8_t>(p, p + record->size);
  }

  fake::FakeFileSystem fs;  // the volume the image was loaded from
  EFI_LOADED_IMAGE_PROTOCOL image{};
  std::vector<uint8_t> options;
  // Output of stub_load_initrd. Null means no initrd was published, and TearDown then has nothing
  // to release.
  zorva_efi_initrd *record = nullptr;
};

TEST_F(InitrdTest, MediaDevicePathBytes) {
  const auto *b = reinterpret_cast<const uint8_t *>(&initrd_media_device_path);
  const std::vector<uint8_t> expected = {0x04, 0x03, 0x14, 0x00, 0x27, 0xe4, 0x68, 0x55, 0xfc, 0x68, 0x3d, 0x4f,
                                         0xac, 0x74, 0xca, 0x55, 0x52, 0x31, 0xcc, 0x68, 0x7f, 0xff, 0x04, 0x00};
  // The 24 bytes are a 20-byte media vendor node (type 4, subtype 3, length 0x14, then the GUID
  // with its first three fields little-endian) and the 4-byte end node. The fake's 20-byte step
  // relies on this layout.
  EXPECT_EQ(std::vector<uint8_t>(b, b + 24), expected);
}

TEST_F(InitrdTest, LoadFile2InitrdIsLoadedMeasuredAndPublished) {
  fake::FakeMeasurement m;
  m.install_tcg2(fw);
  fw.initrd = {1, 2, 3, 4, 5};
  fw.lf2_handle = fw.install(&fw.lf2);
  // Raises the log level so that the two success lines compared below reach the console.
  stub_log_level = 10;
  ASSERT_EQ(stub_load_initrd(&image, 0x7fffffff, UINT64_MAX, &record), EFI_SUCCESS);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(loaded(), fw.initrd);
  // The table entry must be the very record handed back to the caller, not a copy.
  EXPECT_EQ(fw.find_configuration_table(ZORVA_EFI_INITRD_MEDIA_GUID), record);
  ASSERT_EQ(m.events.size(), 1u);
  EXPECT_EQ(m.events[0].data, fw.initrd);
  // 39 bytes are 26 of fixed fields plus the 13 of "Zorva initrd" with its NUL. The initrd
  // contents are hashed as data and are not part of the record.
  EXPECT_EQ(m.events[0].record.size(), 39u);
  EXPECT_EQ(m.events[0].pcr, 9u);
  EXPECT_EQ(console_utf8(),
            "EFI stub: Loaded initrd from ZORVA_EFI_INITRD_MEDIA_GUID device path\r\n"
            "EFI stub: Measured initrd data into PCR 9\r\n");
}

TEST_F(InitrdTest, ASizeProbeAnsweredWithSuccessIsALoadError) {
  fw.initrd = {};
  // With an empty initrd the probe passes a null buffer, gets size 0 and this success. The loader
  // cannot take that as a size answer, so it reports EFI_LOAD_ERROR, whose value is the top bit
  // plus 1, as printed below.
  fw.probe_answer = EFI_SUCCESS;
  fw.lf2_handle = fw.install(&fw.lf2);
  EXPECT_EQ(stub_load_initrd(&image, 0x7fffffff, UINT64_MAX, &record), EFI_LOAD_ERROR);
  EXPECT_EQ(record, nullptr);
  EXPECT_EQ(console_utf8(), "EFI stub: ERROR: Failed to load initrd: 0x8000000000000001\r\n");
}

TEST_F(InitrdTest, NoinitrdAndAbsentSourcesGiveNoInitrd) {
  fw.initrd = {1};
  fw.lf2_handle = fw.install(&fw.lf2);
  // The device is present and working here, so only this option can be the reason that nothing is
  // loaded.
  stub_options.noinitrd = true;
  EXPECT_EQ(stub_load_initrd(&image, 0x7fffffff, UINT64_MAX, &record), EFI_SUCCESS);
  EXPECT_EQ(record, nullptr);
  stub_options.noinitrd = false;

  // No media device: nothing on the hand-over entries, the files route on the PE entries.
  fw.lf2_handle = nullptr;
  // A null image leaves no options and no volume to search, which is still success rather than an
  // error.
  EXPECT_EQ(stub_load_initrd(nullptr, 0x7fffffff, UINT64_MAX, &record), EFI_SUCCESS);
  set_options(u"console=ttyS0 quiet");
  EXPECT_EQ(stub_load_initrd(&image, 0x7fffffff, UINT64_MAX, &record), EFI_SUCCESS);
  EXPECT_EQ(record, nullptr);
  // Having no initrd is a normal boot, so none of the three calls may print anything.
  EXPECT_EQ(console_utf8(), "");
}

TEST_F(InitrdTest, FilesNamedByInitrdAreConcatenatedInCommandLineOrder) {
  // 5000 is not a multiple of the page size, so the second file must begin at byte 5000 and not at
  // the next page boundary. Both files together, 5003 bytes, fit in two pages.
  fs.add_file(u"\\a.img", std::vector<uint8_t>(5000, 0xaa));
  fs.add_file(u"\\dir\\b.img", std::vector<uint8_t>(3, 0xbb));
  // The second name uses forward slashes while the file was added with backslashes, so the load
  // succeeds only if the separators are converted. The words between the two options must be
  // skipped.
  set_options(u"root=/dev/vda initrd=\\a.img quiet initrd=/dir/b.img");
  stub_log_level = 10;
  ASSERT_EQ(stub_load_initrd(&image, 0x7fffffff, UINT64_MAX, &record), EFI_SUCCESS);
  ASSERT_NE(record, nullptr);
  std::vector<uint8_t> expected(5000, 0xaa);
  expected.insert(expected.end(), 3, 0xbb);
  EXPECT_EQ(loaded(), expected);
  EXPECT_EQ(fs.close_calls, 4u) << "each file and each volume";
  // One allocation, below the soft limit.
  ASSERT_FALSE(fw.allocate_pages_log.empty());
  EXPECT_EQ(fw.allocate_pages_log.back().addr, 0x7fffffffu);
  EXPECT_NE(console_utf8().find("Loaded initrd from command line option"), std::string::npos);
}

TEST_F(InitrdTest, RegrownBufferLeavesOnlyTheResult) {
  // Each page-sized file grows the buffer: the old one is freed whole every time, and a
  // file that cannot be opened frees what was read so far.
  fs.add_file(u"a.img", std::vector<uint8_t>(4096, 0xaa));
  fs.add_file(u"b.img", std::vector<uint8_t>(4096, 0xbb));
  fs.add_file(u"c.img", std::vector<uint8_t>(4096, 0xcc));
  // Three files of exactly one page leave no slack, so the buffer has to go from one page to two
  // and then to three.
  set_options(u"initrd=a.img initrd=b.img initrd=c.img");
  ASSERT_EQ(stub_load_initrd(&image, 0x7fffffff, UINT64_MAX, &record), EFI_SUCCESS);
  ASSERT_NE(record, nullptr);
  std::vector<uint8_t> expected(4096, 0xaa);
  expected.insert(expected.end(), 4096, 0xbb);
  expected.insert(expected.end(), 4096, 0xcc);
  EXPECT_EQ(loaded(), expected);
  const std::vector<fake::PageAllocation> live = fw.live_pages();
  // A single live allocation of three pages proves that the one-page and two-page buffers are
  // gone; a leaked or partly freed one would appear as an extra entry.
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0].addr, record->base);
  EXPECT_EQ(live[0].n_pages, 3u);

  // The first result is released by hand so that the live page list is empty before the failing
  // load. Clearing record afterwards keeps TearDown from freeing it again.
  fw.set_configuration_table(ZORVA_EFI_INITRD_MEDIA_GUID, nullptr);
  EXPECT_EQ(fw.FreePages(record->base, 3), EFI_SUCCESS);
  EXPECT_EQ(fw.FreePool(record), EFI_SUCCESS);
  record = nullptr;
  set_options(u"initrd=a.img initrd=b.img initrd=missing.img");
  EXPECT_EQ(stub_load_initrd(&image, 0x7fffffff, UINT64_MAX, &record), EFI_NOT_FOUND);
  EXPECT_EQ(record, nullptr);
  EXPECT_TRUE(fw.live_pages().empty()) << "the two files read are freed";
}

TEST_F(InitrdTest, FileRouteFailures) {
  // A missing file stops the files route with its error.
  set_options(u"initrd=missing.img");
  EXPECT_EQ(stub_load_initrd(&image, 0x7fffffff, UINT64_MAX, &record), EFI_NOT_FOUND);
  EXPECT_NE(console_utf8().find("ERROR: Failed to open file: "), std::string::npos);
  // 0x800000000000000e is EFI_NOT_FOUND: the top bit marks an error and 14 is the code. The file
  // error and the overall failure are reported as two separate lines.
  EXPECT_NE(console_utf8().find("ERROR: Failed to load initrd: 0x800000000000000e"), std::string::npos);

  // A name is cut to 255 units: the file of the cut name is the one loaded.
  fw.clear_console();
  fs.add_file(std::u16string(255, u'x'), std::vector<uint8_t>(7, 0x77));
  // 300 units are asked for, but only a file with a 255-unit name exists, so success shows that
  // the name was cut and not rejected.
  set_options(u"initrd=" + std::u16string(300, u'x'));
  ASSERT_EQ(stub_load_initrd(&image, 0x7fffffff, UINT64_MAX, &record), EFI_SUCCESS);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(loaded(), std::vector<uint8_t>(7, 0x77));
  fw.set_configuration_table(ZORVA_EFI_INITRD_MEDIA_GUID, nullptr);
  EXPECT_EQ(fw.FreePages(record->base, EFI_SIZE_TO_PAGES(record->size)), EFI_SUCCESS);
  EXPECT_EQ(fw.FreePool(record), EFI_SUCCESS);
  record = nullptr;

  // A file whose reads stop delivering before its size is an error, not an endless loop.
  fw.clear_console();
  // The file claims 20 bytes but holds 10. Reads deliver the 10 and then nothing more, and a loop
  // waiting for the remaining 10 would never end.
  fs.add_file(u"a.img", std::vector<uint8_t>(10, 1)).file_size = 20;
  set_options(u"initrd=a.img");
  EXPECT_EQ(stub_load_initrd(&image, 0x7fffffff, UINT64_MAX, &record), EFI_LOAD_ERROR);
  EXPECT_NE(console_utf8().find("ERROR: Failed to read file"), std::string::npos);
  EXPECT_TRUE(fw.live_pages().empty()) << "the pages are freed";
}

TEST_F(InitrdTest, AnEmptyFileCountsAsNone) {
  fs.add_file(u"empty", std::vector<uint8_t>{});
  set_options(u"initrd=empty");
  // A total of zero bytes is success without a record, so no empty initrd is published.
  EXPECT_EQ(stub_load_initrd(&image, 0x7fffffff, UINT64_MAX, &record), EFI_SUCCESS);
  EXPECT_EQ(record, nullptr);
}

}  // namespace
