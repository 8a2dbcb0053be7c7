// The security-hook override and shim's Verify as a validator.
#include <gtest/gtest.h>

#include <vector>

#include "boot/shim.h"
#include "kernel-start-fixture.h"
#include "tests/fakes/fake-security.h"

namespace {

using corvane::install_security_override;
using corvane::restore_security_hooks;
using corvane::security_override;

EFI_DEVICE_PATH ours{}, other{};

// Accepts exactly the path `ours`.
bool accept_ours(const void *context, const EFI_DEVICE_PATH *dp, const void *, size_t) {
  EXPECT_EQ(context, &ours);
  return dp == &ours;
}

struct Installed {
  bool security, security2;
};

class SecuritySwap : public kstart::StartTest<>, public testing::WithParamInterface<Installed> {
 protected:
  void TearDown() override {
    security_override = {};
    StartTest::TearDown();
  }
  fake::FakeSecurity security;
};

TEST_P(SecuritySwap, HooksReplacedAndRestored) {
  const Installed p = GetParam();
  security.install(fw, p.security, p.security2);
  auto hook = security.security.FileAuthenticationState;
  auto hook2 = security.security2.FileAuthentication;

  install_security_override(accept_ours, &ours);
  // Only the protocols that exist are touched.
  EXPECT_EQ(security.security.FileAuthenticationState == corvane::security_hook, p.security);
  EXPECT_EQ(security.security2.FileAuthentication == corvane::security2_hook, p.security2);

  if (p.security) {
    // Our path passes without the firmware; any other gets the firmware's verdict.
    EXPECT_EQ(security.security.FileAuthenticationState(&security.security, 0, &ours), EFI_SUCCESS);
    EXPECT_TRUE(security.calls.empty());
    EXPECT_EQ(security.security.FileAuthenticationState(&security.security, 0, &other), EFI_SECURITY_VIOLATION);
    ASSERT_EQ(security.calls.size(), 1u);
    EXPECT_EQ(security.calls[0].path, &other);
    security.verdict = EFI_ACCESS_DENIED;
    EXPECT_EQ(security.security.FileAuthenticationState(&security.security, 0, &other), EFI_ACCESS_DENIED);
    security.verdict = EFI_SECURITY_VIOLATION;
    security.calls.clear();
  }
  if (p.security2) {
    uint8_t buffer[4] = {};
    EXPECT_EQ(security.security2.FileAuthentication(&security.security2, &ours, buffer, 4, false), EFI_SUCCESS);
    EXPECT_TRUE(security.calls.empty());
    EXPECT_EQ(security.security2.FileAuthentication(&security.security2, &other, buffer, 4, false),
              EFI_SECURITY_VIOLATION);
    ASSERT_EQ(security.calls.size(), 1u);
    EXPECT_EQ(security.calls[0].buffer, buffer);
    EXPECT_EQ(security.calls[0].size, 4u);
  }

  for (int round = 0; round < 2; round++) {  // a second restore writes the same hooks
    restore_security_hooks();
    EXPECT_EQ(security.security.FileAuthenticationState, hook);
    EXPECT_EQ(security.security2.FileAuthentication, hook2);
  }
}

INSTANTIATE_TEST_SUITE_P(Protocols, SecuritySwap,
                         testing::Values(Installed{true, true}, Installed{false, true}, Installed{true, false},
                                         Installed{false, false}));

using SecurityHookChecks = kstart::StartTest<>;

TEST_F(SecurityHookChecks, IncompleteRecordHalts) {
  security_override = {};
  expect_halt([] { (void)corvane::security_hook(nullptr, 0, &ours); });
  EXPECT_NE(console_utf8().find("security_override.validator"), std::string::npos) << console_utf8();
}

// shim's Verify, System V convention: accepts the bytes "signed".
std::vector<std::pair<const void *, UINT32>> verify_calls;
EFI_STATUS __attribute__((sysv_abi)) fake_verify(const void *buffer, UINT32 size) {
  verify_calls.emplace_back(buffer, size);
  return size == 6 && std::memcmp(buffer, "signed", 6) == 0 ? EFI_SUCCESS : EFI_SECURITY_VIOLATION;
}

class ShimValidate : public kstart::StartTest<> {
 protected:
  void SetUp() override {
    StartTest::SetUp();
    verify_calls.clear();
  }
  void install_shim() { fw.install(&shim_lock); }

  // The volume's device path: one vendor node.
  std::vector<uint8_t> volume() {
    std::vector<uint8_t> v = {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, 20, 0};
    for (int i = 0; i < 16; i++) v.push_back(static_cast<uint8_t>(0x40 + i));
    return v;
  }
  void install_volume(fake::FakeFileSystem &fs) {
    std::vector<uint8_t> path = volume();
    path.insert(path.end(), end.begin(), end.end());
    fs.install(fw, nullptr, path);
  }
  // The device path of a file on that volume.
  std::vector<uint8_t> file_path(std::u16string_view file) {
    std::vector<uint8_t> path = volume();
    size_t node = 4 + (file.size() + 1) * 2;
    path.insert(path.end(), {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, static_cast<uint8_t>(node), 0});
    for (char16_t c : file) path.insert(path.end(), {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8)});
    path.insert(path.end(), {0, 0});
    path.insert(path.end(), end.begin(), end.end());
    return path;
  }

  SHIM_LOCK_PROTOCOL shim_lock{fake_verify};
  const std::vector<uint8_t> end = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
};

TEST_F(ShimValidate, Buffers) {
  const char good[] = "signed", bad[] = "forged";
  EXPECT_FALSE(corvane::shim_validate(nullptr, &ours, good, 6)) << "no shim: refused";
  EXPECT_TRUE(verify_calls.empty());

  install_shim();
  EXPECT_TRUE(corvane::shim_validate(nullptr, &ours, good, 6));
  EXPECT_FALSE(corvane::shim_validate(nullptr, &ours, bad, 6));
  ASSERT_EQ(verify_calls.size(), 2u);
  EXPECT_EQ(verify_calls[0].first, good);
  EXPECT_EQ(verify_calls[0].second, 6u);

  // Verify cannot take 5 GiB: nothing truncated is verified.
  verify_calls.clear();
  EXPECT_FALSE(corvane::shim_validate(nullptr, &ours, good, (size_t{5} << 30)));
  EXPECT_FALSE(corvane::shim_validate(nullptr, &ours, good, (size_t{1} << 32)));
  EXPECT_TRUE(verify_calls.empty());
}

TEST_F(ShimValidate, FileNamedByThePath) {
  fake::FakeFileSystem fs;
  fs.add_file(u"\\EFI\\a.addon.efi", "signed");
  fs.add_file(u"\\EFI\\b.addon.efi", "forged");
  install_volume(fs);
  std::vector<uint8_t> a = file_path(u"\\EFI\\a.addon.efi");
  std::vector<uint8_t> b = file_path(u"\\EFI\\b.addon.efi");
  std::vector<uint8_t> missing = file_path(u"\\EFI\\none.efi");
  auto dp = [](std::vector<uint8_t> &v) { return reinterpret_cast<const EFI_DEVICE_PATH *>(v.data()); };

  // Without shim the file read is freed again (the fixture fails on a leak).
  EXPECT_FALSE(corvane::shim_validate(nullptr, dp(a), nullptr, 0));

  install_shim();
  EXPECT_TRUE(corvane::shim_validate(nullptr, dp(a), nullptr, 0));
  EXPECT_FALSE(corvane::shim_validate(nullptr, dp(b), nullptr, 0));
  EXPECT_FALSE(corvane::shim_validate(nullptr, dp(missing), nullptr, 0));
  EXPECT_FALSE(corvane::shim_validate(nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(verify_calls.size(), 2u);
  EXPECT_EQ(fs.open_handles(), 0u);
}

TEST_F(ShimValidate, Availability) {
  EXPECT_FALSE(corvane::shim_lock_available());
  EXPECT_FALSE(corvane::shim_image_loader_available());
  install_shim();
  EXPECT_TRUE(corvane::shim_lock_available());
  EXPECT_FALSE(corvane::shim_image_loader_available());
  int loader = 0;
  fw.install(SHIM_IMAGE_LOADER_PROTOCOL::guid, &loader);
  EXPECT_TRUE(corvane::shim_image_loader_available());
}

}  // namespace
