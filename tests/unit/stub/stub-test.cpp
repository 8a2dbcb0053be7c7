// The stub's main flow against the fake firmware: which steps run, in which order, and
// what `run` returns.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "boot/stub.h"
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
    return FakeFirmware::HandleProtocol(handle, protocol, interface);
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
  EXPECT_EQ(fw.steps, std::vector<std::string>{"loaded-image"});
  EXPECT_NE(console_utf8().find("Image lacks .zorva section."), std::string::npos) << console_utf8();
}

TEST_F(RunSteps, StepOrder) {
  fw.load_image({text_section(".text", "code"), text_section(".zorva", "MZ"), text_section(".uname", "6.12")});
  EXPECT_EQ(corvane::run(fw.image_handle()), EFI_LOAD_ERROR);
  EXPECT_EQ(fw.steps, std::vector<std::string>{"loaded-image"});
  EXPECT_EQ(console_utf8(), "");
}

}  // namespace
