// The Loader variables: written only when absent, each with the value a boot manager would
// give it (partition UUID, firmware info and type, TPM banks, keyboard layout).
#include "boot/loader-variables.h"

#include <gtest/gtest.h>

#include <cstring>

#include "boot/efi-log.h"
#include "boot/stub-variables.h"
#include "efi/hii-database.h"
#include "tests/fakes/fake-tcg2.h"
#include "tests/unit/boot/state-fixture.h"

namespace state_test {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes text_value(const std::u16string &s) {
  Bytes b;
  for (char16_t c : s) b.insert(b.end(), {uint8_t(c), uint8_t(c >> 8)});
  b.insert(b.end(), {0, 0});
  return b;
}

// A keyboard layout record: header, no key descriptors, then the description strings.
Bytes layout(const std::u16string &description, uint16_t count = 1) {
  Bytes b(23, 0);
  const uint32_t offset = 23;
  std::memcpy(b.data() + 18, &offset, 4);
  b.insert(b.end(), {uint8_t(count), uint8_t(count >> 8)});
  for (char16_t c : description) b.insert(b.end(), {uint8_t(c), uint8_t(c >> 8)});
  b.insert(b.end(), {0, 0});
  const uint16_t length = uint16_t(b.size());
  std::memcpy(b.data(), &length, 2);
  return b;
}

// The HII database as far as GetKeyboardLayout, answering from one record.
struct FakeHii {
  EFI_HII_DATABASE_PROTOCOL proto{};
  Bytes record;
  std::optional<uint16_t> second_length;  // the length the second call reports, if not the record's
  static inline FakeHii *active = nullptr;

  FakeHii() {
    proto.GetKeyboardLayout = &get;
    active = this;
  }
  static EFI_STATUS EFIAPI get(EFI_HII_DATABASE_PROTOCOL *, const EFI_GUID *guid, UINT16 *length,
                               EFI_HII_KEYBOARD_LAYOUT *out) {
    if (guid || !length) return EFI_INVALID_PARAMETER;
    const uint16_t size = uint16_t(active->record.size());
    if (*length < size) {
      *length = size;
      return EFI_BUFFER_TOO_SMALL;
    }
    if (!out) return EFI_INVALID_PARAMETER;
    std::memcpy(out, active->record.data(), size);
    *length = active->second_length.value_or(size);
    return EFI_SUCCESS;
  }
};

EFI_STATUS EFIAPI banks_fail(EFI_TCG2_PROTOCOL *, UINT32 *) { return EFI_DEVICE_ERROR; }

class LoaderVariables : public StateTest {
 protected:
  const fake::StoredVariable *var(std::u16string_view name) const {
    return fw.find_variable(corvane::LOADER_VENDOR_GUID, name);
  }
  void expect_text(std::u16string_view name, const std::u16string &value) {
    const fake::StoredVariable *v = var(name);
    ASSERT_NE(v, nullptr) << std::string(name.begin(), name.end());
    EXPECT_EQ(v->data, text_value(value)) << std::string(name.begin(), name.end());
    EXPECT_EQ(v->attributes, 6u);
  }
  std::u16string vendor = u"EDK II";
};

TEST_F(LoaderVariables, WritesWhatIsAbsentAndKeepsWhatAnEarlierStageWrote) {
  fw.put_variable(corvane::LOADER_VENDOR_GUID, u"LoaderDevicePartUUID", 6, text_value(u"FROM-THE-BOOT-MANAGER"));
  fw.put_variable(corvane::LOADER_VENDOR_GUID, u"LoaderFirmwareType", 6, text_value(u"UEFI 9.99"));
  fw.system_table()->FirmwareVendor = vendor.data();
  fw.system_table()->FirmwareRevision = 0x00010000;
  FakeHii hii;
  hii.record = layout(u"en-US English (US)");
  fw.install(&hii.proto);
  fake::FakeMeasurement m;
  m.install_tcg2(fw);
  m.active_pcr_banks = 0x6;
  std::vector<uint8_t> file = {4, 4, 10, 0, 'a', 0, 'b', 0, 0, 0, 0x7f, 0xff, 4, 0};
  loaded_image.FilePath = reinterpret_cast<EFI_DEVICE_PATH *>(file.data());

  corvane::export_common_variables(&loaded_image);
  expect_text(u"LoaderDevicePartUUID", u"FROM-THE-BOOT-MANAGER");
  expect_text(u"LoaderFirmwareType", u"UEFI 9.99");
  expect_text(u"LoaderImageIdentifier", u"ab");
  expect_text(u"LoaderFirmwareInfo", u"EDK II 1.00");
  expect_text(u"LoaderTpm2ActivePcrBanks", u"0x00000006");
  expect_text(u"LoaderKeyboardLayout", u"en-US");
  EXPECT_EQ(var(u"LoaderDeviceURL"), nullptr);  // no URI node: silent

  // Without earlier values: the partition's GUID and the system table's revision.
  fw.variables.clear();
  corvane::export_common_variables(&loaded_image);
  expect_text(u"LoaderDevicePartUUID", utf16(ESP_GUID_TEXT));
  expect_text(u"LoaderFirmwareType", u"UEFI 2.70");
}

TEST_F(LoaderVariables, EmptyVariableCountsAsPresent) {
  fw.put_variable(corvane::LOADER_VENDOR_GUID, u"LoaderKeyboardLayout", 6, {});
  FakeHii hii;
  hii.record = layout(u"de-DE Deutsch");
  fw.install(&hii.proto);
  corvane::export_common_variables(&loaded_image);
  EXPECT_TRUE(var(u"LoaderKeyboardLayout")->data.empty());
}

TEST_F(LoaderVariables, FirmwareInfo) {
  struct Case {
    const char16_t *vendor;
    uint32_t revision;
    const char16_t *want;  // null: not written
  };
  const Case cases[] = {
      {u"V", 0x0001000a, u"V 1.10"},
      {u"V", 0x00010005, u"V 1.05"},
      {nullptr, 0x00010005, nullptr},
  };
  for (const Case &c : cases) {
    fw.variables.clear();
    fw.system_table()->FirmwareVendor = const_cast<CHAR16 *>(c.vendor);
    fw.system_table()->FirmwareRevision = c.revision;
    EFI_LOADED_IMAGE_PROTOCOL li{};
    corvane::export_common_variables(&li);
    if (c.want)
      expect_text(u"LoaderFirmwareInfo", c.want);
    else
      EXPECT_EQ(var(u"LoaderFirmwareInfo"), nullptr);
    expect_text(u"LoaderTpm2ActivePcrBanks", u"0x00000000");  // no TPM
  }
}

TEST_F(LoaderVariables, OldTcg2ProtocolReportsEveryBank) {
  fake::FakeMeasurement m;
  m.install_tcg2(fw);
  m.tcg2_version = {1, 0};
  EXPECT_EQ(corvane::tpm_get_active_pcr_banks(), 0xffffffffu);
  m.tcg2_version = {1, 1};
  m.tcg2.GetActivePcrBanks = banks_fail;
  EXPECT_EQ(corvane::tpm_get_active_pcr_banks(), 0u);
}

TEST_F(LoaderVariables, KeyboardLayoutRecords) {
  struct Case {
    const char *name;
    Bytes record;
    std::optional<uint16_t> second_length;
    const char16_t *want;  // null: no tag
  };
  Bytes bad_length = layout(u"en-US English");
  bad_length[0] ^= 1;
  Bytes bad_offset = layout(u"en-US English");
  const uint32_t past = uint32_t(bad_offset.size() - 1);
  std::memcpy(bad_offset.data() + 18, &past, 4);
  const Case cases[] = {
      {"tag, blank, name", layout(u"en-US English (US)"), {}, u"en-US"},
      {"description starts with a blank", layout(u" English"), {}, nullptr},
      {"no blank", layout(u"en-US"), {}, nullptr},
      {"no description strings", layout(u"en-US English", 0), {}, nullptr},
      {"inconsistent LayoutLength", bad_length, {}, nullptr},
      {"string offset at the last byte", bad_offset, {}, nullptr},
      {"header only", Bytes(22, 0), {}, nullptr},
      {"shrinks on the second call", layout(u"en-US English"), 20, nullptr},
  };
  FakeHii hii;
  fw.install(&hii.proto);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    hii.record = c.record;
    hii.second_length = c.second_length;
    corvane::PoolPtr<char16_t> tag(corvane::hii_query_keyboard_layout_language());
    if (c.want) {
      ASSERT_NE(tag.get(), nullptr);
      EXPECT_EQ(std::u16string(tag.get()), c.want);
    } else {
      EXPECT_EQ(tag.get(), nullptr);
    }
  }
}

}  // namespace
}  // namespace state_test
