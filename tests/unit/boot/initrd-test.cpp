// The initrd published through LoadFile2: registration over earlier publications, the
// LoadFile member, and unregistration.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "boot/initrd.h"
#include "kernel-start-fixture.h"

namespace {

using corvane::initrd_load_file2;
using corvane::initrd_media_device_path;
using corvane::initrd_register;
using corvane::initrd_unregister;

EFI_DEVICE_PATH *media_path() {
  return reinterpret_cast<EFI_DEVICE_PATH *>(
      const_cast<corvane::InitrdMediaDevicePath *>(&initrd_media_device_path));
}

TEST(InitrdMediaDevicePath, Bytes) {
  const uint8_t expected[24] = {0x04, 0x03, 0x14, 0x00, 0x27, 0xe4, 0x68, 0x55, 0xfc, 0x68, 0x3d, 0x4f,
                                0xac, 0x74, 0xca, 0x55, 0x52, 0x31, 0xcc, 0x68, 0x7f, 0xff, 0x04, 0x00};
  EXPECT_EQ(std::memcmp(&initrd_media_device_path, expected, sizeof(expected)), 0);
}

// LoadFile2 answers, in the order its checks run.
TEST(InitrdLoadFile2, Cases) {
  std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6, 7};
  corvane::InitrdLoader loader{{initrd_load_file2}, data.data(), data.size()};
  corvane::InitrdLoader empty{{initrd_load_file2}, nullptr, 0};
  EFI_DEVICE_PATH end = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};

  struct Row {
    const char *what;
    corvane::InitrdLoader *self;
    EFI_DEVICE_PATH *path;
    BOOLEAN boot_policy;
    bool with_size;
    UINTN size;
    size_t buffer;  // 0: no buffer
    EFI_STATUS status;
    UINTN size_after;
    bool copied;
  } rows[] = {
      {"no size pointer", &loader, &end, false, false, 0, 16, EFI_INVALID_PARAMETER, 0, false},
      {"no file path", &loader, nullptr, false, true, 16, 16, EFI_INVALID_PARAMETER, 16, false},
      {"no this", nullptr, &end, false, true, 16, 16, EFI_INVALID_PARAMETER, 16, false},
      {"boot policy, buffer large enough", &loader, &end, true, true, 16, 16, EFI_UNSUPPORTED, 16, false},
      {"empty initrd", &empty, &end, false, true, 16, 16, EFI_NOT_FOUND, 16, false},
      {"size probe", &loader, &end, false, true, 0, 0, EFI_BUFFER_TOO_SMALL, 7, false},
      {"buffer one short", &loader, &end, false, true, 6, 16, EFI_BUFFER_TOO_SMALL, 7, false},
      {"exact buffer", &loader, &end, false, true, 7, 7, EFI_SUCCESS, 7, true},
      {"larger buffer", &loader, &end, false, true, 16, 16, EFI_SUCCESS, 7, true},
  };
  for (const Row &r : rows) {
    std::vector<uint8_t> buffer(r.buffer ? r.buffer : 1, 0xee);
    UINTN size = r.size;
    EFI_STATUS s = initrd_load_file2(r.self ? &r.self->load_file : nullptr, r.path, r.boot_policy,
                                     r.with_size ? &size : nullptr, r.buffer ? buffer.data() : nullptr);
    EXPECT_EQ(s, r.status) << r.what;
    if (r.with_size) EXPECT_EQ(size, r.size_after) << r.what;
    bool copied = std::memcmp(buffer.data(), data.data(), std::min(buffer.size(), data.size())) == 0;
    EXPECT_EQ(copied, r.copied) << r.what;
    if (r.copied && buffer.size() > 7) EXPECT_EQ(buffer[7], 0xee) << r.what << ": nothing past the initrd is written";
  }
}

class Recorder : public kstart::StartFirmware {
 public:
  EFI_STATUS LocateDevicePath(const EFI_GUID *protocol, EFI_DEVICE_PATH **path, EFI_HANDLE *device) override {
    paths_given.push_back(*path);
    return StartFirmware::LocateDevicePath(protocol, path, device);
  }
  EFI_STATUS InstallProtocolInterface(EFI_HANDLE *handle, const EFI_GUID *protocol, EFI_INTERFACE_TYPE type,
                                      void *interface) override {
    if (*protocol == EFI_LOAD_FILE2_PROTOCOL::guid && install_load_file_status != EFI_SUCCESS)
      return install_load_file_status;
    return StartFirmware::InstallProtocolInterface(handle, protocol, type, interface);
  }
  std::vector<EFI_DEVICE_PATH *> paths_given;
  EFI_STATUS install_load_file_status = EFI_SUCCESS;
};

class InitrdRegister : public kstart::StartTest<Recorder> {
 protected:
  void SetUp() override {
    StartTest::SetUp();
    corvane::log_max_level = corvane::LOG_DEBUG;
  }

  // A boot manager's publication of the path: its own copy of the path and a LoadFile2.
  EFI_HANDLE publish_earlier() {
    earlier_paths.emplace_back(std::make_unique<corvane::InitrdMediaDevicePath>(initrd_media_device_path));
    EFI_HANDLE h = fw.install(EFI_DEVICE_PATH_PROTOCOL::guid, earlier_paths.back().get());
    fw.install(EFI_LOAD_FILE2_PROTOCOL::guid, &earlier_loader, h);
    return h;
  }

  // What a kernel image finds behind the path: the handle and the bytes LoadFile2 gives.
  EFI_STATUS lookup(EFI_HANDLE *handle, std::vector<uint8_t> *bytes) {
    EFI_DEVICE_PATH *dp = media_path();
    EFI_STATUS s = fw.LocateDevicePath(&EFI_LOAD_FILE2_PROTOCOL::guid, &dp, handle);
    if (s != EFI_SUCCESS) return s;
    void *iface = nullptr;
    s = fw.HandleProtocol(*handle, &EFI_LOAD_FILE2_PROTOCOL::guid, &iface);
    if (s != EFI_SUCCESS) return s;
    auto *lf = static_cast<EFI_LOAD_FILE2_PROTOCOL *>(iface);
    UINTN size = 0;
    s = lf->LoadFile(lf, dp, false, &size, nullptr);
    if (s != EFI_BUFFER_TOO_SMALL) return s;
    bytes->resize(size);
    return lf->LoadFile(lf, dp, false, &size, bytes->data());
  }

  std::vector<uint8_t> initrd = pe_builder::bytes("initrd bytes");
  std::vector<std::unique_ptr<corvane::InitrdMediaDevicePath>> earlier_paths;
  EFI_LOAD_FILE2_PROTOCOL earlier_loader{initrd_load_file2};
};

TEST_F(InitrdRegister, EarlierPublications) {
  struct Row {
    unsigned earlier;
    EFI_STATUS status;
    size_t removed_messages;
  } rows[] = {{0, EFI_SUCCESS, 0}, {1, EFI_SUCCESS, 1}, {15, EFI_SUCCESS, 15}, {16, EFI_DEVICE_ERROR, 16},
              {17, EFI_DEVICE_ERROR, 16}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.earlier);
    std::vector<EFI_HANDLE> old;
    for (unsigned i = 0; i < r.earlier; i++) old.push_back(publish_earlier());
    fw.clear_console();
    fw.paths_given.clear();

    EFI_HANDLE handle = nullptr;
    EXPECT_EQ(initrd_register(kstart::iov(initrd), &handle), r.status);
    EXPECT_EQ(count("Successfully unregistered previous ZORVA_INITRD_MEDIA device."), r.removed_messages);
    // At most 16 look-ups, each given the whole path (LocateDevicePath moves the pointer).
    EXPECT_EQ(fw.paths_given.size(), std::min(r.earlier + 1, 16u));
    for (EFI_DEVICE_PATH *p : fw.paths_given) EXPECT_EQ(p, media_path());

    if (r.status == EFI_SUCCESS) {
      EXPECT_EQ(count("Installed new initrd of size 12."), 1u);
      EFI_HANDLE found = nullptr;
      std::vector<uint8_t> bytes;
      ASSERT_EQ(lookup(&found, &bytes), EFI_SUCCESS);
      EXPECT_EQ(found, handle);
      EXPECT_EQ(bytes, initrd);
      // The old handles keep their LoadFile2, only without the path.
      for (EFI_HANDLE h : old) {
        void *iface = nullptr;
        EXPECT_EQ(fw.HandleProtocol(h, &EFI_LOAD_FILE2_PROTOCOL::guid, &iface), EFI_SUCCESS);
        EXPECT_NE(fw.HandleProtocol(h, &EFI_DEVICE_PATH_PROTOCOL::guid, &iface), EFI_SUCCESS);
      }
      EXPECT_EQ(initrd_unregister(handle), EFI_SUCCESS);
      EXPECT_EQ(lookup(&found, &bytes), EFI_NOT_FOUND);
    } else {
      EXPECT_EQ(handle, nullptr);
      EXPECT_EQ(count("Unable to free ZORVA_INITRD_MEDIA device path after 16 attempts, giving up."), 1u);
    }
    // Clear what is left for the next row.
    for (EFI_HANDLE h : old) {
      void *iface = nullptr;
      if (fw.HandleProtocol(h, &EFI_DEVICE_PATH_PROTOCOL::guid, &iface) == EFI_SUCCESS)
        fw.UninstallProtocolInterface(h, &EFI_DEVICE_PATH_PROTOCOL::guid, iface);
      fw.UninstallProtocolInterface(h, &EFI_LOAD_FILE2_PROTOCOL::guid, &earlier_loader);
    }
    earlier_paths.clear();
  }
}

TEST_F(InitrdRegister, LookupFailureIsReturned) {
  fw.locate_device_path_status = EFI_INVALID_PARAMETER;
  EFI_HANDLE handle = nullptr;
  EXPECT_EQ(initrd_register(kstart::iov(initrd), &handle), EFI_INVALID_PARAMETER);
  EXPECT_EQ(count("Failed to locate ZORVA_INITRD_MEDIA device: Invalid parameter"), 1u) << console_utf8();
  EXPECT_EQ(handle, nullptr);
}

TEST_F(InitrdRegister, FailedInstallLeavesNothing) {
  fw.install_load_file_status = EFI_OUT_OF_RESOURCES;
  EFI_HANDLE handle = nullptr;
  EXPECT_EQ(initrd_register(kstart::iov(initrd), &handle), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(count("Failed to install new initrd device: Out of resources"), 1u) << console_utf8();
  EXPECT_EQ(handle, nullptr);
  EFI_HANDLE found = nullptr;
  std::vector<uint8_t> bytes;
  EXPECT_EQ(lookup(&found, &bytes), EFI_NOT_FOUND);  // the device path went too
  // The loader is freed: the fixture fails on a leaked pool buffer.
}

TEST_F(InitrdRegister, UnregisterNullHandle) {
  unsigned before = fw.free_pool_calls;
  EXPECT_EQ(initrd_unregister(nullptr), EFI_SUCCESS);
  EXPECT_EQ(fw.free_pool_calls, before);
  EXPECT_EQ(fw.console_text(), u"");
}

TEST_F(InitrdRegister, UnregisterForeignHandle) {
  EFI_HANDLE h = fw.new_handle();
  EXPECT_EQ(initrd_unregister(h), EFI_UNSUPPORTED);
  EXPECT_EQ(count("Failed to acquire LoadFile2 protocol on our own initrd handle: Unsupported"), 1u) << console_utf8();
}

}  // namespace
