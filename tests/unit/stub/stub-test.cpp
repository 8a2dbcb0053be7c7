// The stub's main flow against the fake firmware: which steps run, in which order, and
// what `run` returns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boot/stub.h"
#include "boot/util.h"
#include "tests/fakes/fake-firmware-fixture.h"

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

TEST_F(RunSteps, StepOrder) {
  EXPECT_EQ(corvane::run(fw.image_handle()), EFI_LOAD_ERROR);
  EXPECT_EQ(fw.steps, std::vector<std::string>{"loaded-image"});
}

}  // namespace
