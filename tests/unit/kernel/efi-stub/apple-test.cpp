// Apple firmware: device properties as a setup_data node, the OS identity for the models
// that need it, and the SMBIOS lookups behind it; also the memory-acceptance call.
#include "kernel/efi-stub/apple.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "efi/memory-acceptance.h"
#include "kernel/efi-stub/memory-acceptance.h"
#include "kernel/efi-stub/smbios.h"
#include "kernel/include/setup-data.h"
#include "tests/fakes/fake-apple.h"
#include "tests/fakes/fake-smbios-protocol.h"
#include "tests/fakes/fake-smbios.h"
#include "tests/unit/kernel/efi-stub/steps-fixture.h"

namespace {

using namespace zorva;

class AppleTest : public efi_stub_test::StepsTest<> {
 protected:
  void SetUp() override {
    StepsTest::SetUp();
    fw.system_table()->FirmwareVendor = apple;
  }
  void TearDown() override {
    for (uint64_t n = bp.hdr.setup_data; n;) {
      auto *node = reinterpret_cast<setup_data *>(n);
      n = node->next;
      if (node->type == SETUP_APPLE_PROPERTIES) (void)fw.FreePool(node);
    }
    StepsTest::TearDown();
  }
  std::vector<const setup_data *> nodes() const {
    std::vector<const setup_data *> out;
    for (uint64_t n = bp.hdr.setup_data; n; n = reinterpret_cast<const setup_data *>(n)->next)
      out.push_back(reinterpret_cast<const setup_data *>(n));
    return out;
  }
  // A type-1 record whose product name (index byte 5) is the second string.
  static fake::Bytes system_information(const std::string &product) {
    fake::Bytes formatted(23, 0);
    formatted[0] = 1;  // manufacturer: string 1
    formatted[1] = 2;  // product name: string 2
    return fake::smbios_structure(1, formatted, {"Apple Inc.", product});
  }

  char16_t apple[6] = u"Apple";
  boot_params bp{};
};

TEST_F(AppleTest, OnlyTheExactVendorApple) {
  struct Case {
    const char16_t *vendor;
    bool apple;
  } cases[] = {{u"Apple", true}, {u"APPLE", false}, {u"Apple Inc.", false}, {u"EDK II", false}, {nullptr, false}};
  for (const Case &c : cases) {
    fw.system_table()->FirmwareVendor = const_cast<char16_t *>(c.vendor);
    EXPECT_EQ(stub_is_apple_firmware(), c.apple);
  }
}

TEST_F(AppleTest, DevicePropertiesBecomeANodeAfterTheEarlierOnes) {
  setup_data earlier{};
  bp.hdr.setup_data = reinterpret_cast<uintptr_t>(&earlier);
  std::vector<uint8_t> blob(300);
  for (size_t i = 0; i < blob.size(); i++) blob[i] = uint8_t(i * 7);
  fake::FakeAppleProperties properties(blob);
  properties.answers = {EFI_BUFFER_TOO_SMALL, EFI_BUFFER_TOO_SMALL};  // the blob grew, twice
  properties.install(fw);
  stub_apple_quirks(&bp);

  const std::vector<const setup_data *> list = nodes();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], &earlier);
  EXPECT_EQ(+list[1]->type, SETUP_APPLE_PROPERTIES);
  EXPECT_EQ(+list[1]->len, 300u);
  EXPECT_EQ(+list[1]->next, 0u);
  EXPECT_EQ(0, memcmp(list[1] + 1, blob.data(), blob.size()));
  EXPECT_EQ(properties.calls, 4u);
  EXPECT_EQ(fw.live_pool_count(), 1u);
  bp.hdr.setup_data = earlier.next;
}

TEST_F(AppleTest, NoNodeWithoutPropertiesOrWhenReadingThemFails) {
  struct Case {
    const char *what;
    size_t size;
    UINTN version;
    std::vector<EFI_STATUS> answers;
    const char *console;
  } cases[] = {
      {"no properties", 0, APPLE_PROPERTIES_VERSION, {}, ""},
      {"read error", 64, APPLE_PROPERTIES_VERSION, {EFI_DEVICE_ERROR}, ""},
      {"other version", 64, 0x20000, {}, "EFI stub: ERROR: Unsupported properties proto version\r\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fw.clear_console();
    fake::FakeAppleProperties properties(std::vector<uint8_t>(c.size, 1), c.version);
    properties.answers = c.answers;
    const EFI_HANDLE h = properties.install(fw);
    stub_apple_quirks(&bp);
    EXPECT_EQ(+bp.hdr.setup_data, 0u);
    EXPECT_EQ(console_utf8(), c.console);
    EXPECT_EQ(fw.live_pool_count(), 0u);
    ASSERT_EQ(fw.boot_services()->UninstallProtocolInterface(h, &APPLE_PROPERTIES_PROTOCOL::guid, &properties.protocol),
              EFI_SUCCESS);
  }
}

TEST_F(AppleTest, SetOsForTheListedModelsByProtocolVersion) {
  struct Case {
    const char *product;
    UINT64 version;
    std::vector<std::string> calls;
  } cases[] = {
      {"MacBookPro16,1", 1, {"version:Mac OS X 10.9"}},
      {"MacBookPro11,3", 2, {"vendor:Apple Inc.", "version:Mac OS X 10.9"}},
      {"MacBookPro16,4", 0, {}},
      {"MacBookPro16,2", 2, {}},
      {"MacBookPro16,10", 2, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.product);
    fake::FakeSmbiosProtocol smbios({fake::smbios_structure(0, fake::Bytes(20, 0), {"bios"}),
                                     system_information(c.product)});
    const EFI_HANDLE sh = smbios.install(fw);
    fake::FakeAppleSetOs set_os(c.version);
    const EFI_HANDLE h = set_os.install(fw);
    stub_apple_quirks(&bp);
    EXPECT_EQ(set_os.calls, c.calls);
    ASSERT_EQ(fw.boot_services()->UninstallProtocolInterface(h, &APPLE_SET_OS_PROTOCOL::guid, &set_os.protocol),
              EFI_SUCCESS);
    ASSERT_EQ(fw.boot_services()->UninstallProtocolInterface(sh, &EFI_SMBIOS_PROTOCOL::guid, &smbios.protocol),
              EFI_SUCCESS);
  }

  // Failures are reported; on 32-bit firmware nothing is set.
  fake::FakeSmbiosProtocol smbios({system_information("MacBookPro15,1")});
  smbios.install(fw);
  fake::FakeAppleSetOs set_os(2);
  set_os.status = EFI_DEVICE_ERROR;
  set_os.install(fw);
  stub_apple_quirks(&bp);
  EXPECT_EQ(console_utf8(),
            "EFI stub: ERROR: Failed to set OS vendor via apple_set_os\r\n"
            "EFI stub: ERROR: Failed to set OS version via apple_set_os\r\n");
}

TEST_F(AppleTest, ProductNameFromTheSmbios2TableWhenTheProtocolHasNone) {
  fake::FakeAppleSetOs set_os(1);
  set_os.install(fw);
  {
    fake::FakeSmbios tables;
    tables.install_v2(fw, fake::concat({fake::smbios_structure(0, fake::Bytes(20, 0), {"bios", "x"}),
                                        system_information("MacBookPro14,3"), fake::smbios_end_of_table()}));
    stub_apple_quirks(&bp);
    EXPECT_EQ(set_os.calls, std::vector<std::string>{"version:Mac OS X 10.9"});
  }
  // A table whose strings never end: the walk stops at the table's end (the byte after it
  // is not mapped).
  set_os.calls.clear();
  {
    fake::FakeSmbios tables;
    fake::Bytes broken = fake::smbios_structure(0, fake::Bytes(20, 0), {});
    broken.resize(broken.size() - 2);
    broken.insert(broken.end(), {'a', 'b', 'c'});
    tables.install_v2(fw, broken);
    stub_apple_quirks(&bp);
    EXPECT_TRUE(set_os.calls.empty());
  }
  // The type-1 record's own strings run into the table's end.
  {
    fake::FakeSmbios tables;
    fake::Bytes cut = system_information("MacBookPro14,3");
    cut.resize(cut.size() - 3);  // "...14" without its NUL and the set's end
    tables.install_v2(fw, cut);
    stub_apple_quirks(&bp);
    EXPECT_TRUE(set_os.calls.empty());
  }
}

TEST_F(AppleTest, SmbiosStringIndexes) {
  const fake::Bytes rec = fake::smbios_structure(1, {1, 2, 3, 0, 4}, {"one", "two"});
  const auto *h = reinterpret_cast<const SmbiosHeader *>(rec.data());
  const uint8_t *formatted = rec.data() + 4;
  EXPECT_STREQ(stub_smbios_string(h, formatted + 3), "one");  // index 0
  EXPECT_STREQ(stub_smbios_string(h, formatted + 0), "one");
  EXPECT_STREQ(stub_smbios_string(h, formatted + 1), "two");
  EXPECT_STREQ(stub_smbios_string(h, formatted + 2), "");  // the set's end
  EXPECT_EQ(stub_smbios_string(h, formatted + 4), nullptr);  // past it
}

TEST_F(AppleTest, MemoryAcceptanceProtocolIsCalledWithItself) {
  stub_allow_unaccepted_memory();  // absent: nothing
  struct Acceptance {
    MEMORY_ACCEPTANCE_PROTOCOL protocol;
    static EFI_STATUS EFIAPI allow(MEMORY_ACCEPTANCE_PROTOCOL *self) {
      auto *a = reinterpret_cast<Acceptance *>(self);
      a->calls++;
      return a->status;
    }
    EFI_STATUS status = EFI_SUCCESS;
    int calls = 0;
  } acceptance{{Acceptance::allow}};
  fw.install(&acceptance.protocol);
  stub_allow_unaccepted_memory();
  EXPECT_EQ(acceptance.calls, 1);
  EXPECT_EQ(console_utf8(), "");
  acceptance.status = EFI_DEVICE_ERROR;
  stub_allow_unaccepted_memory();
  EXPECT_EQ(console_utf8(), "EFI stub: ERROR: Memory acceptance protocol failed\r\n");
}

}  // namespace
