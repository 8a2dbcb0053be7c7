// The stub's main flow against the fake firmware: which steps run, in which order, and
// what `run` returns.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "boot/stub.h"
#include "boot/stub-variables.h"
#include "efi/devicetree.h"
#include "efi/shell-parameters.h"
#include "boot/util.h"
#include "tests/fakes/fake-firmware-fixture.h"
#include "tests/fakes/fake-smbios.h"
#include "tests/pe-builder/loaded-image.h"

namespace {

using corvane::fold_measured;

TEST(FoldMeasured, Table) {
  struct Row {
    int record;
    bool answer;
    int expected;
  } rows[] = {
      {-1, true, 1}, {-1, false, 0},  // the first answer decides
      {1, true, 1},  {1, false, 0},   // one miss turns it to 0
      {0, true, 0},  {0, false, 0},   // and it never comes back
  };
  for (const Row &r : rows) {
    int record = r.record;
    fold_measured(&record, r.answer);
    EXPECT_EQ(record, r.expected) << "record " << r.record << " answer " << r.answer;
  }
}

using NamedAddonFree = fake::FirmwareTest<>;

TEST_F(NamedAddonFree, FreesEveryEntryAndTheArray) {
  auto *array = corvane::xnew<corvane::NamedAddon>(2);
  for (int i = 0; i < 2; i++)
    array[i] = {corvane::xnew<char16_t>(4), corvane::xmalloc(16), 16};
  corvane::named_addon_free_array(array, 2);
  EXPECT_EQ(fw.live_pool_count(), 0u);
}

TEST_F(NamedAddonFree, NullArray) {
  corvane::named_addon_free_array(nullptr, 0);  // nothing to do
  expect_halt([] { corvane::named_addon_free_array(nullptr, 1); });
  EXPECT_NE(console_utf8().find("Assertion 'array || n == 0' failed"), std::string::npos) << console_utf8();
}

// Records the order of the firmware calls that mark each step of `run`.
class StepRecorder : public fake::FakeFirmware {
 public:
  std::vector<std::string> steps;
  bool has_loaded_image = true;
  EFI_LOADED_IMAGE_PROTOCOL loaded_image{};
  std::unique_ptr<LoadedImage> image;

  // The stub's own image: a PE with the given sections, loaded as firmware would.
  void load_image(std::vector<pe_builder::Section> sections) {
    pe_builder::Image img;
    img.sections = std::move(sections);
    image = std::make_unique<LoadedImage>(img);
    loaded_image = image->protocol;
  }

  EFI_STATUS HandleProtocol(EFI_HANDLE handle, const EFI_GUID *protocol, void **interface) override {
    if (*protocol == EFI_LOADED_IMAGE_PROTOCOL::guid) {
      steps.push_back("loaded-image");
      if (handle != image_handle() || !has_loaded_image) return EFI_UNSUPPORTED;
      *interface = &loaded_image;
      return EFI_SUCCESS;
    }
    if (*protocol == EFI_SHELL_PARAMETERS_PROTOCOL::guid) steps.push_back("arguments");
    return FakeFirmware::HandleProtocol(handle, protocol, interface);
  }

  // The later steps, each by the first firmware call it makes.
  void step_once(const std::string &name) {
    if (steps.empty() || steps.back() != name) steps.push_back(name);
  }
  EFI_STATUS GetVariable(const CHAR16 *name, const EFI_GUID *vendor, UINT32 *attributes, UINTN *size,
                         void *data) override {
    if (std::u16string_view(name) == u"SecureBoot") step_once("command-line");
    return FakeFirmware::GetVariable(name, vendor, attributes, size, data);
  }
  EFI_STATUS LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID *protocol, void *key, UINTN *n,
                                EFI_HANDLE **buffer) override {
    step_once("console");
    return FakeFirmware::LocateHandleBuffer(type, protocol, key, n, buffer);
  }
  EFI_STATUS SetVariable(const CHAR16 *name, const EFI_GUID *vendor, UINT32 attributes, UINTN size,
                         const void *data) override {
    if (std::u16string_view(name).starts_with(u"Stub")) step_once("stub-variables");
    return FakeFirmware::SetVariable(name, vendor, attributes, size, data);
  }
  EFI_STATUS InstallConfigurationTable(const EFI_GUID *guid, void *table) override {
    if (*guid == EFI_DTB_TABLE_GUID) steps.push_back(table ? "devicetree" : "devicetree-restore");
    return FakeFirmware::InstallConfigurationTable(guid, table);
  }

  // Load options as a boot manager passes them: UTF-16 with the NUL.
  void set_load_options(const std::u16string &text) {
    load_options = text + u'\0';
    loaded_image.LoadOptions = load_options.data();
    loaded_image.LoadOptionsSize = static_cast<UINT32>(load_options.size() * 2);
  }
  std::u16string load_options;

  std::string variable_text(std::u16string_view name) const {
    const fake::StoredVariable *v = find_variable(corvane::LOADER_VENDOR_GUID, name);
    if (!v) return "<absent>";
    std::string s;
    for (size_t i = 0; i + 1 < v->data.size(); i += 2)
      if (v->data[i]) s += static_cast<char>(v->data[i]);
    return s;
  }
};

using RunSteps = fake::FirmwareTest<StepRecorder>;

TEST_F(RunSteps, WithoutLoadedImageStopsAtOnce) {
  fw.has_loaded_image = false;
  EXPECT_EQ(corvane::run(fw.image_handle()), EFI_UNSUPPORTED);
  EXPECT_EQ(fw.steps, std::vector<std::string>{"loaded-image"});
  EXPECT_NE(console_utf8().find("Error getting a LoadedImageProtocol handle: Unsupported"), std::string::npos)
      << console_utf8();
}

// The SMBIOS log level is the first step: it already governs the loaded-image failure.
TEST_F(RunSteps, LogLevelFromSmbiosComesFirst) {
  fake::FakeSmbios smbios;
  auto table = fake::concat({fake::smbios_oem_strings({"io.corvane.boot.loglevel=emerg"}), fake::smbios_end_of_table()});
  smbios.install_v3(fw, table);
  fw.has_loaded_image = false;
  EXPECT_EQ(corvane::run(fw.image_handle()), EFI_UNSUPPORTED);
  EXPECT_EQ(corvane::log_max_level, 0);
  EXPECT_EQ(console_utf8(), "");
}

TEST_F(RunSteps, UnreadableImageEndsAfterSections) {
  std::vector<uint8_t> zeros(8192);  // no PE headers where the image should start
  fw.loaded_image.ImageBase = zeros.data();
  fw.loaded_image.ImageSize = zeros.size();
  EXPECT_EQ(corvane::run(fw.image_handle()), EFI_LOAD_ERROR);
  EXPECT_NE(console_utf8().find("Unable to locate PE section table: "), std::string::npos) << console_utf8();
}

TEST_F(RunSteps, ImageWithoutKernelImageEndsAfterSections) {
  fw.load_image({text_section(".text", "code"), text_section(".sbat", "sbat,1\n")});
  EXPECT_EQ(corvane::run(fw.image_handle()), EFI_NOT_FOUND);
  EXPECT_EQ(fw.steps, (std::vector<std::string>{"loaded-image", "arguments"}));
  EXPECT_NE(console_utf8().find("Image lacks .zorva section."), std::string::npos) << console_utf8();
}

TEST_F(RunSteps, StepOrder) {
  fw.load_image({text_section(".text", "code"), text_section(".zorva", "MZ"), text_section(".uname", "6.12"),
                 text_section(".dtb", "blob")});
  fw.set_load_options(u"quiet");
  EXPECT_EQ(corvane::run(fw.image_handle()), EFI_LOAD_ERROR);
  // Arguments, sections, command line (Secure Boot state, then console detection), the
  // stub's variables, the embedded devicetree, the start; on the way out the devicetree is
  // restored.
  // Measurements these steps will make, once the measurement layer is wired: the passed
  // command line when used, and the add-on and SMBIOS extras (PCR 12).
  EXPECT_EQ(fw.steps, (std::vector<std::string>{"loaded-image", "arguments", "command-line", "console",
                                                 "stub-variables", "devicetree", "devicetree-restore"}));
  // The last step starts the kernel image, which this ".zorva" is not.
  EXPECT_NE(console_utf8().find("@zorva_exec: Bad kernel image: Load error"), std::string::npos) << console_utf8();
  EXPECT_EQ(fw.find_configuration_table(EFI_DTB_TABLE_GUID), nullptr);
}

// The profile chosen by the load options selects the sections and reaches StubProfile; a
// profile the image lacks ends the boot.
TEST_F(RunSteps, ProfileFromLoadOptions) {
  fw.load_image({text_section(".text", "code"), text_section(".zorva", "MZ"), text_section(".cmdline", "base"),
                 text_section(".profile", "ID=a"), text_section(".profile", "ID=b"), text_section(".cmdline", "b")});
  struct Row {
    std::u16string options;
    EFI_STATUS status;
    const char *profile;  // StubProfile
  } rows[] = {
      {u"@1 debug", EFI_LOAD_ERROR, "1"},
      {u"@0", EFI_LOAD_ERROR, "0"},
      {u"quiet", EFI_LOAD_ERROR, "0"},
      {u"@2", EFI_NOT_FOUND, "<absent>"},
  };
  for (const Row &r : rows) {
    fw.variables.clear();
    fw.set_load_options(r.options);
    EXPECT_EQ(corvane::run(fw.image_handle()), r.status);
    EXPECT_EQ(fw.variable_text(u"StubProfile"), r.profile);
  }
  EXPECT_NE(console_utf8().find("Unable to locate embedded per-profile PE sections: Not found"), std::string::npos)
      << console_utf8();
}

TEST_F(RunSteps, MissingProfileEndsBeforeTheCommandLine) {
  fw.load_image({text_section(".text", "code"), text_section(".zorva", "MZ")});
  fw.set_load_options(u"@3 quiet");
  EXPECT_EQ(corvane::run(fw.image_handle()), EFI_NOT_FOUND);
  EXPECT_EQ(fw.steps, (std::vector<std::string>{"loaded-image", "arguments"}));
  EXPECT_NE(console_utf8().find("Unable to locate embedded per-profile PE sections: Not found"), std::string::npos)
      << console_utf8();
}

}  // namespace
