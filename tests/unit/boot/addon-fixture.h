// Shared pieces of the add-on tests: a firmware that loads images (refusing unsigned ones
// under Secure Boot) with a timer for the key wait, the stub's partition, add-on files
// built like ukify's, and readers of what the add-ons gave.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "boot/addons.h"
#include "boot/efi-log.h"
#include "boot/stub-variables.h"
#include "boot/measure.h"
#include "boot/tofu.h"
#include "efi/load-file.h"
#include "tests/fakes/fake-files.h"
#include "tests/fakes/stub/firmware-test.h"
#include "tests/fakes/stub/fake-image-loader.h"
#include "tests/fakes/fake-tcg2.h"
#include "tests/pe-builder/pe-builder.h"
#include "tests/unit/boot/device-path-builder.h"

namespace addon_test {

using Bytes = std::vector<uint8_t>;

// Image loading plus events that are enough for a timed key wait that always times out.
class AddonFirmware : public fake::FakeImageFirmware {
 public:
  EFI_STATUS CreateEvent(UINT32, EFI_TPL, EFI_EVENT_NOTIFY, void *, EFI_EVENT *event) override {
    *event = timer();
    return EFI_SUCCESS;
  }
  EFI_STATUS SetTimer(EFI_EVENT, EFI_TIMER_DELAY, UINT64 trigger) override {
    timer_trigger = trigger;
    return EFI_SUCCESS;
  }
  EFI_STATUS WaitForEvent(UINTN n, EFI_EVENT *events, UINTN *index) override {
    waits++;
    EXPECT_GE(n, 1u);
    EXPECT_EQ(events[0], timer());
    *index = 0;  // the timer fired
    return EFI_SUCCESS;
  }
  EFI_STATUS CloseEvent(EFI_EVENT) override { return EFI_SUCCESS; }
  EFI_STATUS SetWatchdogTimer(UINTN timeout, UINT64 code, UINTN, CHAR16 *) override {
    watchdog.emplace_back(timeout, code);
    return EFI_SUCCESS;
  }

  unsigned waits = 0;
  UINT64 timer_trigger = 0;
  std::vector<std::pair<UINTN, UINT64>> watchdog;

 private:
  EFI_EVENT timer() { return reinterpret_cast<EFI_EVENT>(&timer_); }
  int timer_ = 0;
};

// An add-on file: our minimal PE with the given payload sections.
inline Bytes addon_file(std::vector<pe_builder::Section> sections) {
  pe_builder::Image img;
  img.sections.push_back({.name = ".text", .data = pe_builder::bytes("\xc3")});
  for (auto &s : sections) img.sections.push_back(std::move(s));
  return pe_builder::build(img);
}
inline pe_builder::Section section(std::string name, std::string_view contents) {
  return pe_builder::Section{.name = std::move(name), .data = pe_builder::bytes(contents)};
}
inline Bytes cmdline_addon(std::string_view text) { return addon_file({section(".cmdline", text)}); }

// A file that carries a certificate table (what the fake firmware counts as signed).
inline Bytes signed_copy(Bytes file) {
  uint32_t lfanew;
  std::memcpy(&lfanew, file.data() + 0x3c, 4);
  uint32_t entry[2] = {static_cast<uint32_t>(file.size()), 16};
  std::memcpy(file.data() + lfanew + 24 + 112 + 4 * 8, entry, sizeof(entry));
  file.resize(file.size() + 16, 0x5a);
  return file;
}

inline std::string narrow(const char16_t *s) {
  if (!s) return "<null>";
  std::string r;
  for (; *s; s++) r += *s < 0x80 ? static_cast<char>(*s) : '?';
  return r;
}

class AddonTest : public fake::FirmwareTest<AddonFirmware> {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    corvane::log_max_level = corvane::LOG_DEBUG;
    std::vector<uint8_t> volume;
    measure_test::add_node(volume, HARDWARE_DEVICE_PATH, HW_VENDOR_DP, Bytes(16, 0x42));
    measure_test::add_end_node(volume);
    stub.DeviceHandle = fs.install(fw, nullptr, volume);
    image_path = measure_test::file_path({u"\\EFI\\Linux\\uki.efi"});
    stub.FilePath = const_cast<EFI_DEVICE_PATH *>(measure_test::as_path(image_path));
    tpm.install_tcg2(fw);
  }
  void TearDown() override {
    corvane::addon_results_free(&results);
    corvane::tofu_context_free(&tofu);
    EXPECT_EQ(fw.live_images(), 0u) << "every loaded add-on is unloaded again";
    FirmwareTest::TearDown();
  }

  void secure_boot(bool on) {
    fw.put_variable(EFI_GLOBAL_VARIABLE, u"SecureBoot", EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                    {uint8_t(on ? 1 : 0)});
    fw.enforce_signatures = on;
  }

  // Trust on first use as tofu_setup leaves it for a profile with this text.
  void setup_tofu(std::string profile) {
    corvane::SectionExtent sections[corvane::UKI_SECTION_TABLE_SIZE] = {};
    profile_text = std::move(profile);
    image_memory.assign(profile_text.begin(), profile_text.end());
    loaded.ImageBase = image_memory.data();
    loaded.ImageSize = image_memory.size();
    sections[corvane::UKI_SECTION_PROFILE] = {profile_text.size(), 0, profile_text.size(), 0};
    corvane::tofu_context_free(&tofu);
    corvane::tofu_setup(&loaded, sections, &tofu);
  }

  void load_all(const char *uname = nullptr) {
    corvane::load_all_addons(fw.image_handle(), &stub, &tofu, uname, &parameters_measured, &results);
  }

  std::string cmdline() const { return narrow(results.cmdline); }
  static std::string names(const corvane::NamedAddon *list, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; i++) s += (i ? " " : "") + narrow(list[i].filename);
    return s;
  }
  bool console_has(const std::string &text) const { return console_utf8().find(text) != std::string::npos; }

  // The PCR 12 events of unsigned add-ons, by description.
  std::vector<std::string> unsigned_addon_events() const {
    std::vector<std::string> r;
    for (const auto &e : tpm.events)
      if (e.pcr == 12 && e.event_type == EV_EVENT_TAG && e.tag_id() == corvane::EVENT_TAG_UNSIGNED_ADDON) {
        std::u16string d = e.description();
        r.push_back(narrow(d.c_str()));
      }
    return r;
  }

  fake::FakeFileSystem fs;
  fake::FakeMeasurement tpm;
  EFI_LOADED_IMAGE_PROTOCOL stub{};
  std::vector<uint8_t> image_path;
  corvane::TofuContext tofu{};
  corvane::AddonResults results{};
  corvane::Measured parameters_measured = corvane::MEASURED_NOTHING_YET;

  std::string profile_text;
  std::vector<uint8_t> image_memory;
  EFI_LOADED_IMAGE_PROTOCOL loaded{};
};

}  // namespace addon_test
