// cpio archives: the exact bytes of the newc writer, archives checked by the host's own
// cpio, and the selection and order of files packed from a directory.
#include "boot/cpio.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "boot/measure.h"
#include "tests/fakes/fake-files.h"
#include "tests/unit/boot/device-path-builder.h"
#include "tests/unit/boot/measure-fixture.h"

namespace measure_test {
namespace {

namespace fs = std::filesystem;
using corvane::iovec;

std::span<const uint8_t> text_bytes(const char *text, size_t size) {
  return {reinterpret_cast<const uint8_t *>(text), size};
}

std::string header(uint32_t ino, uint32_t mode, uint32_t filesize, uint32_t namesize) {
  char h[111];
  std::snprintf(h, sizeof(h), "070701%08x%08x%08x%08x%08x%08x%08x%08x%08x%08x%08x%08x%08x", ino, mode, 0, 0, 1, 0,
                filesize, 0, 0, 0, 0, namesize, 0);
  return h;
}

std::string as_string(const iovec &v) { return std::string(static_cast<const char *>(v.iov_base), v.iov_len); }

const std::string TRAILER =
    "07070100000000000000000000000000000000000000010000000000000000000000000000000000000000000000000000000B00000000"
    "TRAILER!!!" + std::string(4, '\0');

class Cpio : public MeasureTest<> {};

TEST_F(Cpio, LiteralArchivesEndWithTheTrailer) {
  iovec archive{};
  ASSERT_EQ(corvane::pack_cpio_literal(text_bytes("abc", 3), corvane::CPIO_TARGET_EXTRA, u"os-release", &archive),
            EFI_SUCCESS);
  corvane::PoolPtr<uint8_t> owned(static_cast<uint8_t *>(archive.iov_base));
  EXPECT_EQ(as_string(archive), header(1, 040555, 0, 7) + ".extra" + std::string(4, '\0') +
                                    header(2, 0100444, 3, 18) + ".extra/os-release" + '\0' + "abc" +
                                    '\0' + TRAILER);

  // Empty contents: the file entry with filesize 0 and no data bytes.
  iovec empty{};
  ASSERT_EQ(corvane::pack_cpio_literal({}, corvane::CPIO_TARGET_EXTRA_SECRET, u"x", &empty), EFI_SUCCESS);
  corvane::PoolPtr<uint8_t> owned_empty(static_cast<uint8_t *>(empty.iov_base));
  EXPECT_EQ(as_string(empty), header(1, 040555, 0, 7) + ".extra" + std::string(4, '\0') +
                                  header(2, 0100400, 0, 9) + ".extra/x" + std::string(2, '\0') + TRAILER);
}

TEST_F(Cpio, PrefixesAddEveryParentOnce) {
  const struct {
    const char *directory;
    std::vector<std::pair<std::string, uint32_t>> entries;
  } cases[] = {
      {".extra", {{".extra", 0711}}},
      {"a/b/c", {{"a", 0555}, {"a/b", 0555}, {"a/b/c", 0711}}},
      {"/a//b", {{"/a", 0555}, {"/a//b", 0711}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.directory);
    corvane::CpioTarget target = {c.directory, 0711, 0400, UINT32_MAX};
    uint32_t inode = 1;
    void *buffer = nullptr;
    size_t size = 0;
    ASSERT_EQ(corvane::pack_cpio_prefix(target, &inode, &buffer, &size), EFI_SUCCESS);
    corvane::PoolPtr<uint8_t> owned(static_cast<uint8_t *>(buffer));
    std::string expected;
    uint32_t ino = 1;
    for (const auto &[name, mode] : c.entries) {
      expected += header(ino++, 040000 | mode, 0, name.size() + 1) + name + '\0';
      while (expected.size() % 4) expected += '\0';
    }
    EXPECT_EQ(std::string(static_cast<char *>(buffer), size), expected);
  }
}

TEST_F(Cpio, LimitsAreErrorsNotCorruptArchives) {
  void *buffer = nullptr;
  size_t size = 0;
  uint32_t inode = 1;
  EXPECT_EQ(corvane::pack_cpio_one(u"big", text_bytes("x", size_t(1) << 32), corvane::CPIO_TARGET_EXTRA, &inode,
                                   &buffer, &size),
            EFI_LOAD_ERROR);
  inode = UINT32_MAX;
  EXPECT_EQ(corvane::pack_cpio_one(u"a", text_bytes("x", 1), corvane::CPIO_TARGET_EXTRA, &inode, &buffer, &size),
            EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(corvane::pack_cpio_dir("d", 0555, &inode, &buffer, &size), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(size, 0u);

  // Narrowing a name above 0x7f is a caller's fault.
  inode = 1;
  expect_halt([&] {
    (void)corvane::pack_cpio_one(u"\u00e9", text_bytes("x", 1), corvane::CPIO_TARGET_EXTRA, &inode, &buffer, &size);
  });
}

// ---- pack_cpio over a directory of the boot partition.

class PackDir : public MeasureTest<> {
 protected:
  void SetUp() override {
    MeasureTest<>::SetUp();
    device = files.install(fw);
    image_path = file_path({u"\\EFI\\images\\uki+2-1.efi"});
    loaded_image.DeviceHandle = device;
    loaded_image.FilePath = const_cast<EFI_DEVICE_PATH *>(as_path(image_path));
  }

  // pack_cpio must succeed; the archive comes back as a string.
  std::string pack(const char16_t *dir, const char16_t *take, const char16_t *leave_out,
                   const corvane::CpioTarget &target, bool *ret_measured = nullptr) {
    iovec archive{reinterpret_cast<void *>(1), 1};
    bool measured = true;
    EFI_STATUS err = corvane::pack_cpio(&loaded_image, dir, take, leave_out, target, u"Test initrd", &archive,
                                        &measured);
    EXPECT_EQ(err, EFI_SUCCESS);
    if (ret_measured) *ret_measured = measured;
    if (EFI_ERROR(err)) return "<error>";
    corvane::PoolPtr<uint8_t> owned(static_cast<uint8_t *>(archive.iov_base));
    return as_string(archive);
  }

  // The file names of an archive in order (directories and trailer left out).
  static std::vector<std::string> file_names(const std::string &a) {
    std::vector<std::string> names;
    size_t at = 0;
    while (at + 110 <= a.size()) {
      EXPECT_EQ(a.substr(at, 6), "070701");
      uint32_t mode = std::stoul(a.substr(at + 14, 8), nullptr, 16);
      uint32_t filesize = std::stoul(a.substr(at + 54, 8), nullptr, 16);
      uint32_t namesize = std::stoul(a.substr(at + 94, 8), nullptr, 16);
      std::string name = a.substr(at + 110, namesize - 1);
      if (name == "TRAILER!!!") break;
      if (mode & 0100000) names.push_back(name);
      at = (at + 110 + namesize + 3) & ~size_t(3);
      at = (at + filesize + 3) & ~size_t(3);
    }
    return names;
  }

  fake::FakeFileSystem files;
  EFI_HANDLE device = nullptr;
  std::vector<uint8_t> image_path;
  EFI_LOADED_IMAGE_PROTOCOL loaded_image{};
};

TEST_F(PackDir, OneCredentialGivesTheKnown516Bytes) {
  files.add_file(u"\\EFI\\images\\uki.efi.extra.d\\a.cred", "abc");
  const std::string expected =
      // ".extra", inode 1, 040555: 120 bytes
      std::string("070701000000010000416d000000000000000000000001000000000000000000000000000000000000000000000000"
                  "0000000700000000.extra\0\0\0\0", 120) +
      // ".extra/credentials", inode 2, 040500: 132 bytes
      std::string("0707010000000200004140000000000000000000000001000000000000000000000000000000000000000000000000"
                  "0000001300000000.extra/credentials\0\0\0\0", 132) +
      // ".extra/credentials/a.cred", inode 3, 0100400, 3 bytes: 136 + 4 bytes
      std::string("0707010000000300008100000000000000000000000001000000000000000300000000000000000000000000000000"
                  "0000001a00000000.extra/credentials/a.cred\0abc\0", 140) +
      TRAILER;
  ASSERT_EQ(expected.size(), 516u);
  EXPECT_EQ(pack(nullptr, u".cred", nullptr, corvane::CPIO_TARGET_CREDENTIALS), expected);
}

TEST_F(PackDir, SelectsByNameAndOrdersByCodeUnit) {
  const std::u16string d = u"\\EFI\\images\\uki.efi.extra.d\\";
  const std::u16string n255 = std::u16string(250, u'n') + u".cred";
  const std::u16string n256 = std::u16string(251, u'n') + u".cred";
  struct {
    std::u16string name;
    bool taken;
  } cases[] = {
      {u"a.cred", true},          {u"B.CRED", true},   {u".hidden.cred", false}, {u"\u00e9.cred", false},
      {u"notes.txt", false},      {n255, true},        {n256, false},            {u"a.cred.bak", false},
      {u"Z.Cred", true},
  };
  for (const auto &c : cases) files.add_file(d + c.name, "c:" + std::string(c.name.begin(), c.name.begin() + 1));
  files.add_dir(d + u"dir.cred");

  bool measured = false;
  std::string archive = pack(nullptr, u".cred", nullptr, corvane::CPIO_TARGET_CREDENTIALS, &measured);
  EXPECT_FALSE(measured) << "no TPM";
  std::vector<std::string> expected = {".extra/credentials/B.CRED", ".extra/credentials/Z.Cred",
                                       ".extra/credentials/a.cred",
                                       ".extra/credentials/" + std::string(n255.begin(), n255.end())};
  EXPECT_EQ(file_names(archive), expected);
  EXPECT_EQ(files.open_handles(), 0u);
}

TEST_F(PackDir, ExtensionsAreSplitBySuffix) {
  for (const char16_t *name : {u"a.raw", u"b.confext.raw", u"B.raw", u"c.CONFEXT.RAW", u"d.img"})
    files.add_file(std::u16string(u"\\loader\\extensions\\") + name, "ext");
  EXPECT_EQ(file_names(pack(u"\\loader\\extensions", u".raw", u".confext.raw", corvane::CPIO_TARGET_GLOBAL_SYSEXT)),
            (std::vector<std::string>{".extra/global_sysext/B.raw", ".extra/global_sysext/a.raw"}));
  EXPECT_EQ(file_names(pack(u"\\loader\\extensions", u".confext.raw", nullptr, corvane::CPIO_TARGET_GLOBAL_CONFEXT)),
            (std::vector<std::string>{".extra/global_confext/b.confext.raw", ".extra/global_confext/c.CONFEXT.RAW"}));
}

TEST_F(PackDir, NothingToPackIsAnEmptyUnmeasuredSuccess) {
  tpm.install_tcg2(fw);
  files.add_file(u"\\loader\\credentials\\only.txt", "x");
  struct Case {
    const char *name;
    std::function<void()> setup;
    const char16_t *dir;
  } cases[] = {
      {"no matching file", [] {}, u"\\loader\\credentials"},
      {"missing directory", [] {}, u"\\loader\\nothing"},
      {"no drop-in directory (no file path)", [&] { loaded_image.FilePath = nullptr; }, nullptr},
      {"missing drop-in directory", [] {}, nullptr},
      {"no device", [&] { loaded_image.DeviceHandle = nullptr; }, u"\\loader\\credentials"},
      {"no file system on the device", [&] { loaded_image.DeviceHandle = fw.image_handle(); },
       u"\\loader\\credentials"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    loaded_image.DeviceHandle = device;
    loaded_image.FilePath = const_cast<EFI_DEVICE_PATH *>(as_path(image_path));
    c.setup();
    iovec archive{reinterpret_cast<void *>(1), 1};
    bool measured = true;
    EXPECT_EQ(corvane::pack_cpio(&loaded_image, c.dir, u".cred", nullptr, corvane::CPIO_TARGET_GLOBAL_CREDENTIALS,
                                 u"x", &archive, &measured),
              EFI_SUCCESS);
    EXPECT_EQ(archive.iov_base, nullptr);
    EXPECT_EQ(archive.iov_len, 0u);
    EXPECT_FALSE(measured);
  }
  EXPECT_TRUE(tpm.events.empty());
}

TEST_F(PackDir, ArchivesAreMeasuredWithTheirTargetsPcr) {
  tpm.install_tcg2(fw);
  files.add_file(u"\\loader\\extensions\\s.raw", "sysext");
  bool measured = false;
  std::string archive = pack(u"\\loader\\extensions", u".raw", nullptr, corvane::CPIO_TARGET_GLOBAL_SYSEXT, &measured);
  EXPECT_TRUE(measured);
  ASSERT_EQ(tpm.events.size(), 1u);
  EXPECT_EQ(tpm.events[0].pcr, 13u);
  EXPECT_EQ(tpm.events[0].event_type, EV_IPL);
  EXPECT_EQ(tpm.events[0].description(), u"Test initrd");
  EXPECT_EQ(tpm.events[0].data, bytes_of(archive));
}

TEST_F(PackDir, UnreadableFilesAreSkippedAndTheRestStillMeasured) {
  tpm.install_tcg2(fw);
  files.add_file(u"\\loader\\credentials\\bad.cred", "xxxxxxxx").read_status = EFI_DEVICE_ERROR;
  bool measured = false;
  std::string archive = pack(u"\\loader\\credentials", u".cred", nullptr, corvane::CPIO_TARGET_GLOBAL_CREDENTIALS,
                             &measured);
  EXPECT_TRUE(file_names(archive).empty());
  EXPECT_EQ(archive.size(), 120u + 136u + 124u) << "directory entries and the trailer";
  EXPECT_TRUE(measured);
  EXPECT_TRUE(console_has("Failed to read bad.cred, ignoring: "));
}

TEST_F(PackDir, AFailedMeasurementDiscardsTheArchive) {
  tpm.install_tcg2(fw);
  tpm.verdict = [](const fake::MeasuredEvent &) { return EFI_DEVICE_ERROR; };
  files.add_file(u"\\loader\\credentials\\a.cred", "secret");
  iovec archive{reinterpret_cast<void *>(1), 1};
  bool measured = true;
  EXPECT_EQ(corvane::pack_cpio(&loaded_image, u"\\loader\\credentials", u".cred", nullptr,
                               corvane::CPIO_TARGET_GLOBAL_CREDENTIALS, u"Global credentials initrd", &archive,
                               &measured),
            EFI_DEVICE_ERROR);
  EXPECT_EQ(archive.iov_base, reinterpret_cast<void *>(1)) << "outputs untouched";
  EXPECT_TRUE(measured);
  EXPECT_TRUE(console_has("Unable to add cpio TPM measurement for PCR 12 (Global credentials initrd): "));
}

TEST_F(PackDir, DirectoryFailuresAreReported) {
  struct Case {
    const char *name;
    std::function<void()> setup;
    EFI_STATUS expected;
    const char *message;
  } cases[] = {
      {"volume", [&] { files.open_volume_status = EFI_DEVICE_ERROR; }, EFI_DEVICE_ERROR,
       "Unable to open root directory: "},
      {"open", [&] { files.find(u"\\loader\\credentials")->open_status = EFI_ACCESS_DENIED; }, EFI_ACCESS_DENIED,
       "Failed to open extra directory of loaded image: "},
      {"read", [&] { files.find(u"\\loader\\credentials")->read_status = EFI_VOLUME_CORRUPTED; },
       EFI_VOLUME_CORRUPTED, "Failed to read extra directory of loaded image: "},
  };
  files.add_file(u"\\loader\\credentials\\a.cred", "x");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    files.open_volume_status = EFI_SUCCESS;
    files.find(u"\\loader\\credentials")->open_status = EFI_SUCCESS;
    files.find(u"\\loader\\credentials")->read_status = EFI_SUCCESS;
    c.setup();
    iovec archive{};
    bool measured = true;
    EXPECT_EQ(corvane::pack_cpio(&loaded_image, u"\\loader\\credentials", u".cred", nullptr,
                                 corvane::CPIO_TARGET_GLOBAL_CREDENTIALS, u"x", &archive, &measured),
              c.expected);
    EXPECT_EQ(archive.iov_base, nullptr);
    EXPECT_TRUE(console_has(c.message));
    EXPECT_EQ(files.open_handles(), 0u);
  }
}

// ---- The host's cpio reads our archives back.

class HostCpio : public PackDir {
 protected:
  void TearDown() override {
    if (!dir.empty()) {
      std::error_code ec;
      for (auto &e : fs::recursive_directory_iterator(dir, ec)) fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
      fs::remove_all(dir, ec);
    }
    PackDir::TearDown();
  }

  // Extracts the archive with `cpio -idv`; returns cpio's listing (one name per line).
  std::string extract(const std::string &archive) {
    char templ[] = "/tmp/corvane-cpio-XXXXXX";
    dir = mkdtemp(templ);
    std::ofstream(dir + "/archive.cpio", std::ios::binary) << archive;
    fs::create_directory(dir + "/root");
    std::string cmd = "cd " + dir + "/root && " HOST_CPIO " -idv --quiet < ../archive.cpio 2> ../listing";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream in(dir + "/listing");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  uint32_t mode_of(const std::string &rel) {
    struct stat st {};
    EXPECT_EQ(lstat((dir + "/root/" + rel).c_str(), &st), 0) << rel;
    return st.st_mode;
  }
  std::string contents_of(const std::string &rel) {
    std::ifstream in(dir + "/root/" + rel, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string dir;
};

TEST_F(HostCpio, DirectoryArchiveExtractsToTheSameNamesModesAndContents) {
  const std::string big(70001, 'q');
  files.add_file(u"\\EFI\\images\\uki.efi.extra.d\\one.cred", "1");
  files.add_file(u"\\EFI\\images\\uki.efi.extra.d\\two.cred", "22");
  files.add_file(u"\\EFI\\images\\uki.efi.extra.d\\three.cred", big);
  std::string listing = extract(pack(nullptr, u".cred", nullptr, corvane::CPIO_TARGET_CREDENTIALS));

  EXPECT_EQ(listing,
            ".extra\n.extra/credentials\n.extra/credentials/one.cred\n.extra/credentials/three.cred\n"
            ".extra/credentials/two.cred\n");
  EXPECT_EQ(mode_of(".extra"), S_IFDIR | 0555u);
  EXPECT_EQ(mode_of(".extra/credentials"), S_IFDIR | 0500u);
  EXPECT_EQ(mode_of(".extra/credentials/one.cred"), S_IFREG | 0400u);
  EXPECT_EQ(contents_of(".extra/credentials/one.cred"), "1");
  EXPECT_EQ(contents_of(".extra/credentials/two.cred"), "22");
  EXPECT_EQ(contents_of(".extra/credentials/three.cred"), big);
}

TEST_F(HostCpio, LiteralArchiveExtracts) {
  iovec archive{};
  ASSERT_EQ(corvane::pack_cpio_literal(text_bytes("0123456789abcdef0123456789abcdef", 32),
                                       corvane::CPIO_TARGET_EXTRA_SECRET, u"boot-secret", &archive),
            EFI_SUCCESS);
  corvane::PoolPtr<uint8_t> owned(static_cast<uint8_t *>(archive.iov_base));
  EXPECT_EQ(extract(as_string(archive)), ".extra\n.extra/boot-secret\n");
  EXPECT_EQ(mode_of(".extra"), S_IFDIR | 0555u);
  EXPECT_EQ(mode_of(".extra/boot-secret"), S_IFREG | 0400u);
  EXPECT_EQ(contents_of(".extra/boot-secret"), "0123456789abcdef0123456789abcdef");
}

}  // namespace
}  // namespace measure_test
