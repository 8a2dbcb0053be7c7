// The stub's own variables, and the Secure Boot state it reads from the firmware.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boot/secure-boot.h"
#include "boot/stub-variables.h"
#include "tests/fakes/stub/firmware-test.h"
#include "tests/unit/boot/payload-support.h"

namespace {

using namespace payload_test;
using corvane::LOADER_VENDOR_GUID;

std::vector<uint8_t> utf16_value(const std::u16string &s) {
  std::vector<uint8_t> b;
  for (char16_t c : s) {
    b.push_back(uint8_t(c));
    b.push_back(uint8_t(c >> 8));
  }
  b.insert(b.end(), {0, 0});
  return b;
}

class StubVariables : public fake::FirmwareTest<> {
 protected:
  const fake::StoredVariable *var(std::u16string_view name) const { return fw.find_variable(LOADER_VENDOR_GUID, name); }
  void expect_text(std::u16string_view name, const std::u16string &value) {
    const fake::StoredVariable *v = var(name);
    ASSERT_NE(v, nullptr) << narrow(std::u16string(name).c_str());
    EXPECT_EQ(v->data, utf16_value(value)) << narrow(std::u16string(name).c_str());
    EXPECT_EQ(v->attributes, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS);
  }
};

TEST_F(StubVariables, IdentityFeaturesAndProfile) {
  EFI_LOADED_IMAGE_PROTOCOL li{};
  corvane::export_stub_variables(&li, 0);
  expect_text(u"StubInfo", u"corvane-stub " CORVANE_TEST_VERSION);
  const fake::StoredVariable *features = var(u"StubFeatures");
  ASSERT_NE(features, nullptr);
  EXPECT_EQ(features->data, (std::vector<uint8_t>{0xff, 0x7f, 0, 0, 0, 0, 0, 0}));
  expect_text(u"StubProfile", u"0");
  EXPECT_EQ(var(u"StubDeviceURL"), nullptr);
  EXPECT_EQ(var(u"StubImageIdentifier"), nullptr);
  EXPECT_EQ(var(u"StubDevicePartUUID"), nullptr);
}

TEST_F(StubVariables, ProfileIsDecimalOfTheWholeNumber) {
  EFI_LOADED_IMAGE_PROTOCOL li{};
  for (auto [profile, text] : {std::pair<uint32_t, std::u16string>{1, u"1"}, {4294967295u, u"4294967295"},
                               {2147483648u, u"2147483648"}}) {
    corvane::export_stub_variables(&li, profile);
    expect_text(u"StubProfile", text);
  }
}

TEST_F(StubVariables, OriginFromTheDeviceAndFilePath) {
  // A network boot: the device's path ends in a URI node.
  std::string url = "http://boot.example/uki.efi";
  Bytes uri = dp_node(3, 24, Bytes(url.begin(), url.end()));
  Bytes device = device_path({pci_node(0, 3), uri});
  EFI_HANDLE handle = fw.install(EFI_DEVICE_PATH::guid, device.data());
  std::u16string file = u"\\EFI\\images\\uki.efi";
  Bytes file_bytes;
  for (char16_t c : file) file_bytes.insert(file_bytes.end(), {uint8_t(c), uint8_t(c >> 8)});
  file_bytes.insert(file_bytes.end(), {0, 0});
  Bytes file_path = device_path({dp_node(4, 4, file_bytes)});

  EFI_LOADED_IMAGE_PROTOCOL li{};
  li.DeviceHandle = handle;
  li.FilePath = as_dp(file_path);
  corvane::export_stub_variables(&li, 2);
  expect_text(u"StubDeviceURL", u"http://boot.example/uki.efi");
  expect_text(u"StubImageIdentifier", file);
  EXPECT_EQ(var(u"StubDevicePartUUID"), nullptr);
}

TEST_F(StubVariables, PartitionUuidOfTheDevice) {
  // A GPT partition node: number 1, start 2048, size 4096, its unique GUID, MBR type 2,
  // signature type 2 (GUID).
  Bytes hd = {1, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0};
  const uint8_t guid[16] = {0x28, 0x73, 0x2a, 0xc1, 0x1f, 0xf8, 0xd2, 0x11, 0xba, 0x4b, 0x00, 0xa0, 0xc9, 0x3e, 0xc9, 0x3b};
  hd.insert(hd.end(), guid, guid + 16);
  hd.insert(hd.end(), {2, 2});
  Bytes device = device_path({pci_node(0, 3), dp_node(4, 1, hd)});
  EFI_LOADED_IMAGE_PROTOCOL li{};
  li.DeviceHandle = fw.install(EFI_DEVICE_PATH::guid, device.data());
  corvane::export_stub_variables(&li, 0);
  expect_text(u"StubDevicePartUUID", u"C12A7328-F81F-11D2-BA4B-00A0C93EC93B");
  EXPECT_EQ(var(u"StubDeviceURL"), nullptr);
}

TEST_F(StubVariables, RefusedWritesAreIgnored) {
  fw.max_variable_size = 8;  // too small for any of them
  EFI_LOADED_IMAGE_PROTOCOL li{};
  corvane::export_stub_variables(&li, 1);
  EXPECT_EQ(var(u"StubInfo"), nullptr);
}

TEST_F(StubVariables, SecureBootState) {
  struct Row {
    const char *name;
    std::optional<std::vector<uint8_t>> value;
    bool expected;
  } rows[] = {
      {"no variable", std::nullopt, false},
      {"empty", std::vector<uint8_t>{}, false},
      {"0", std::vector<uint8_t>{0}, false},
      {"1", std::vector<uint8_t>{1}, true},
      {"first byte decides", std::vector<uint8_t>{2, 0}, true},
      {"first byte 0 of two", std::vector<uint8_t>{0, 1}, false},
  };
  for (const Row &r : rows) {
    fw.variables.clear();
    if (r.value)
      fw.put_variable(EFI_GLOBAL_VARIABLE, u"SecureBoot", EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                      *r.value);
    EXPECT_EQ(corvane::secure_boot_enabled(), r.expected) << r.name;
    EXPECT_EQ(fw.live_pool_count(), 0u) << r.name;
  }
  // The same name under another vendor does not count.
  fw.variables.clear();
  fw.put_variable(LOADER_VENDOR_GUID, u"SecureBoot", 6, {1});
  EXPECT_FALSE(corvane::secure_boot_enabled());
}

}  // namespace
