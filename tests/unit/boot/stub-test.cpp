// The stub's main flow against the fake firmware: which steps run, in which order, and
// what `run` returns.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "boot/measure.h"
#include "boot/stub.h"
#include "boot/stub-variables.h"
#include "efi/devicetree.h"
#include "efi/load-file.h"
#include "efi/shell-parameters.h"
#include "boot/util.h"
#include "tests/fakes/fake-files.h"
#include "tests/fakes/stub/firmware-test.h"
#include "tests/fakes/fake-smbios.h"
#include "tests/fakes/fake-tcg2.h"
#include "tests/fakes/stub/fake-image-loader.h"
#include "tests/pe-builder/loaded-image.h"
#include "tests/unit/boot/device-path-builder.h"

namespace {

using fake::Bytes;

// Records the order of the firmware calls that mark each step of `run`. Images (add-ons)
// load as the firmware loads them.
class StepRecorder : public fake::FakeImageFirmware {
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
    // The stub's own loaded image; those of the add-ons it loads are the firmware's.
    if (*protocol == EFI_LOADED_IMAGE_PROTOCOL::guid && handle == image_handle()) {
      steps.push_back("loaded-image");
      if (!has_loaded_image) return EFI_UNSUPPORTED;
      *interface = &loaded_image;
      return EFI_SUCCESS;
    }
    if (*protocol == EFI_SHELL_PARAMETERS_PROTOCOL::guid) steps.push_back("arguments");
    // The device's volume: first for the boot secret, then for the add-ons, after the
    // devicetree for the drop-in archives.
    if (*protocol == EFI_SIMPLE_FILE_SYSTEM_PROTOCOL::guid && handle == loaded_image.DeviceHandle)
      step_once(!seen("boot-secret") ? "boot-secret" : !seen("devicetree") ? "addons" : "initrd-archives");
    return FakeFirmware::HandleProtocol(handle, protocol, interface);
  }

  bool seen(const std::string &name) const { return std::find(steps.begin(), steps.end(), name) != steps.end(); }

  // The later steps, each by the first firmware call it makes.
  void step_once(const std::string &name) {
    if (steps.empty() || steps.back() != name) steps.push_back(name);
  }
  EFI_STATUS GetVariable(const CHAR16 *name, const EFI_GUID *vendor, UINT32 *attributes, UINTN *size,
                         void *data) override {
    if (std::u16string_view(name) == u"SecureBoot") step_once("command-line");
    if (std::u16string_view(name) == u"LoaderFeatures") step_once("random-seed");
    return FakeFirmware::GetVariable(name, vendor, attributes, size, data);
  }
  EFI_STATUS LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID *protocol, void *key, UINTN *n,
                                EFI_HANDLE **buffer) override {
    // The boot loader's add-ons are the add-on step's last source (later LoadFile2
    // look-ups are the initrd's).
    if (!protocol || *protocol != EFI_LOAD_FILE2_PROTOCOL::guid)
      step_once("console");
    else if (!seen("addons"))
      steps.push_back("addons");
    return FakeFirmware::LocateHandleBuffer(type, protocol, key, n, buffer);
  }
  EFI_STATUS SetVariable(const CHAR16 *name, const EFI_GUID *vendor, UINT32 attributes, UINTN size,
                         const void *data) override {
    if (std::u16string_view(name).starts_with(u"Stub")) step_once("stub-variables");
    if (std::u16string_view(name).starts_with(u"Loader")) step_once("loader-variables");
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
  // A device without a partition or a file system: the seed refresh and the boot secret
  // look and give up.
  std::vector<uint8_t> device_path = {0x7f, 0xff, 4, 0};
  fw.loaded_image.DeviceHandle = fw.install(EFI_DEVICE_PATH_PROTOCOL::guid, device_path.data());
  EXPECT_EQ(corvane::run(fw.image_handle()), EFI_LOAD_ERROR);
  // Arguments, sections, the random seed, the boot secret, command line (Secure Boot state),
  // the add-ons, the command line's extras (console detection), the Loader and the stub's
  // variables, the embedded devicetree, the drop-in archives, the start; on the way out the
  // devicetree is restored.
  EXPECT_EQ(fw.steps, (std::vector<std::string>{"loaded-image", "arguments", "random-seed", "boot-secret",
                                                 "command-line", "addons", "console", "loader-variables",
                                                 "stub-variables", "devicetree", "initrd-archives",
                                                 "devicetree-restore"}));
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

// Every measurement of run: the order, PCR, event type and description (tag id for tagged
// events) of each, and the StubPcr* variables, written only after the last measurement and
// only for the kinds whose every measurement reached the TPM.
class MeasuringRecorder : public StepRecorder {
 public:
  const fake::FakeMeasurement *tpm = nullptr;
  // Each variable write with the number of measurements made before it.
  std::vector<std::pair<std::u16string, size_t>> writes;

  EFI_STATUS SetVariable(const CHAR16 *name, const EFI_GUID *vendor, UINT32 attributes, UINTN size,
                         const void *data) override {
    writes.emplace_back(name, tpm ? tpm->events.size() : 0);
    return StepRecorder::SetVariable(name, vendor, attributes, size, data);
  }
};

// The image of these runs: a profile, sections, a passed command line, SMBIOS tables
// with a command-line extra, credentials and extensions in both their places, a TPM.
class RunMeasurements : public fake::FirmwareTest<MeasuringRecorder> {
 protected:
  static constexpr std::u16string_view kDropin = u"\\EFI\\images\\uki.efi.extra.d";

  void prepare() {
    tpm.install_tcg2(fw);
    fw.tpm = &tpm;

    Bytes type1(0x1b - 4, 0x41);
    type1[24 - 4] = 6;  // Wake-up Type
    smbios.install_v3(fw, fake::concat({fake::smbios_structure(1, type1, {"Maker"}, 1),
                                        fake::smbios_structure(2, Bytes(11, 0x22), {"Board"}, 2),
                                        fake::smbios_structure(3, Bytes(5, 0x33), {"Chassis"}, 3),
                                        fake::smbios_oem_strings({"io.corvane.stub.kernel-cmdline-extra=extra1"}, 4),
                                        fake::smbios_end_of_table()}));

    const std::u16string dropin = std::u16string(kDropin) + u"\\";
    files.add_file(dropin + u"b.cred", "local credential");
    files.add_file(dropin + u"a.cred", "another one");
    files.add_file(u"\\loader\\credentials\\g.cred", "global credential");
    files.add_file(dropin + u"local.raw", "sysext");
    files.add_file(u"\\loader\\extensions\\global.raw", "global sysext");
    files.add_file(dropin + u"local.confext.raw", "confext");
    files.add_file(u"\\loader\\extensions\\global.confext.raw", "global confext");
    // An add-on with every kind of payload, for this image's release.
    pe_builder::Image addon;
    for (auto [name, text] : {std::pair{".text", "\xc3"}, {".cmdline", "addon1"}, {".dtb", "DTB1"},
                              {".initrd", "ADDRD"}, {".ucode", "ADDUC"}, {".uname", "6.12"}})
      addon.sections.push_back(text_section(name, text));
    files.add_file(u"\\loader\\addons\\a.addon.efi", pe_builder::build(addon));

    fw.load_image({text_section(".text", "code"), text_section(".zorva", "MZ"), text_section(".osrel", "ID=test\n"),
                   text_section(".cmdline", "root=embedded"), text_section(".initrd", "INITR"),
                   text_section(".ucode", "UCO"), text_section(".uname", "6.12"), text_section(".sbat", "sbat,1\n"),
                   text_section(".pcrsig", "{}"), text_section(".pcrpkey", "KEY"), text_section(".profile", "ID=zero"),
                   text_section(".profile", "ID=one"), text_section(".cmdline", "root=one")});
    fw.loaded_image.FilePath = const_cast<EFI_DEVICE_PATH *>(measure_test::as_path(image_path));
    // The volume has a device path, as every firmware volume does: add-ons are loaded by one.
    std::vector<uint8_t> volume;
    measure_test::add_node(volume, HARDWARE_DEVICE_PATH, HW_VENDOR_DP, Bytes(16, 0x42));
    measure_test::add_end_node(volume);
    fw.loaded_image.DeviceHandle = files.install(fw, nullptr, volume);
    fw.set_load_options(u"@1 quiet");
  }

  // One run from a clean variable store and an empty log.
  void boot() {
    fw.variables.clear();
    fw.writes.clear();
    tpm.events.clear();
    tpm.rejected.clear();
    EXPECT_EQ(corvane::run(fw.image_handle()), EFI_LOAD_ERROR);  // ".zorva" is no kernel image
    EXPECT_EQ(files.open_handles(), 0u);
  }

  fake::FakeMeasurement tpm;
  fake::FakeSmbios smbios;
  fake::FakeFileSystem files;
  const std::vector<uint8_t> image_path = measure_test::file_path({u"\\EFI\\images\\uki.efi"});
};

TEST_F(RunMeasurements, EveryMeasurementInTableOrder) {
  prepare();
  boot();


  struct Expected {
    uint32_t pcr;
    uint32_t event_type;
    uint32_t tag;  // EV_EVENT_TAG only
    std::u16string description;
  };
  std::vector<Expected> want = {{12, EV_EVENT_TAG, corvane::EVENT_TAG_PROFILE, u"1"}};
  // The layered table of profile 1, in section-index order; .pcrsig never.
  for (const char16_t *name : {u".zorva", u".osrel", u".cmdline", u".initrd", u".ucode", u".uname", u".sbat",
                               u".pcrpkey", u".profile"})
    for (int twice = 0; twice < 2; twice++) want.push_back({11, EV_IPL, 0, name});
  const std::vector<Expected> rest = {
      {12, EV_IPL, 0, u"quiet"},   // the passed command line, used (Secure Boot is off)
      {12, EV_IPL, 0, u"addon1"},  // the add-ons' command line
      {12, EV_IPL, 0, u"extra1"},  // the SMBIOS extra
      {1, EV_EVENT_TAG, corvane::EVENT_TAG_SMBIOS_TYPE1, u"smbios:type1"},
      {1, EV_EVENT_TAG, corvane::EVENT_TAG_SMBIOS_TYPE2, u"smbios:type2"},
      {1, EV_EVENT_TAG, corvane::EVENT_TAG_SMBIOS_TYPE11, u"smbios:type11"},
      {12, EV_EVENT_TAG, corvane::EVENT_TAG_DEVICETREE_ADDON, u"a.addon.efi"},
      {12, EV_IPL, 0, u"Credentials initrd"},
      {12, EV_IPL, 0, u"Global credentials initrd"},
      {13, EV_IPL, 0, u"System extension initrd"},
      {13, EV_IPL, 0, u"Global system extension initrd"},
      {12, EV_IPL, 0, u"Configuration extension initrd"},
      {12, EV_IPL, 0, u"Global configuration extension initrd"},
      {12, EV_EVENT_TAG, corvane::EVENT_TAG_UCODE_ADDON, u"a.addon.efi"},
      {12, EV_EVENT_TAG, corvane::EVENT_TAG_INITRD_ADDON, u"a.addon.efi"},
  };
  const size_t archives_end = want.size() + rest.size() - 2;  // the six archives end before the add-ons'

  want.insert(want.end(), rest.begin(), rest.end());

  std::string got;
  for (const fake::MeasuredEvent &e : tpm.events) {
    std::u16string d = e.description();
    got += std::to_string(e.pcr) + " " + std::string(d.begin(), d.end()) + "\n";
  }
  ASSERT_EQ(tpm.events.size(), want.size()) << got << console_utf8();
  for (size_t i = 0; i < want.size(); i++) {
    const fake::MeasuredEvent &e = tpm.events[i];
    const Expected &w = want[i];
    std::string where = "event " + std::to_string(i) + " (" + std::string(w.description.begin(), w.description.end()) + ")";
    EXPECT_FALSE(e.cc) << where;
    EXPECT_EQ(e.pcr, w.pcr) << where;
    EXPECT_EQ(e.event_type, w.event_type) << where;
    EXPECT_EQ(e.description(), w.description) << where;
    if (w.event_type == EV_EVENT_TAG) EXPECT_EQ(e.tag_id(), w.tag) << where;
  }

  // What was hashed, where the table fixes it: the profile text and the command line with
  // their NULs, a section's name with its NUL and then its contents, the archives whole.
  auto utf16z = [](std::u16string_view t) {
    Bytes b;
    for (char16_t c : t) b.insert(b.end(), {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8)});
    b.insert(b.end(), {0, 0});
    return b;
  };
  EXPECT_EQ(tpm.events[0].data, utf16z(u"1"));
  EXPECT_EQ(tpm.events[3].data, (Bytes{'.', 'o', 's', 'r', 'e', 'l', 0}));
  EXPECT_EQ(std::string(tpm.events[4].data.begin(), tpm.events[4].data.end()), "ID=test\n");
  EXPECT_EQ(std::string(tpm.events[6].data.begin(), tpm.events[6].data.end()), "root=one");
  const size_t cmdline_at = 1 + 2 * 9;
  EXPECT_EQ(tpm.events[cmdline_at].data, utf16z(u"quiet"));
  for (size_t i = archives_end - 6; i < archives_end; i++) {
    const Bytes &a = tpm.events[i].data;
    EXPECT_EQ(std::string(a.begin(), a.begin() + 6), "070701") << i;
    EXPECT_NE(std::string(a.begin(), a.end()).find("TRAILER!!!"), std::string::npos) << i;
  }
  // Both local credentials, in code-unit order, in the first archive.
  const std::string local(tpm.events[archives_end - 6].data.begin(), tpm.events[archives_end - 6].data.end());
  // The add-ons' blobs are hashed as they are.
  EXPECT_EQ(std::string(tpm.events[archives_end].data.begin(), tpm.events[archives_end].data.end()), "ADDUC");
  EXPECT_EQ(std::string(tpm.events[archives_end + 1].data.begin(), tpm.events[archives_end + 1].data.end()), "ADDRD");
  EXPECT_LT(local.find(".extra/credentials/a.cred"), local.find(".extra/credentials/b.cred"));

  // The report variables name the PCRs, and every one of them follows the last measurement.
  EXPECT_EQ(fw.variable_text(u"StubPcrKernelImage"), "11");
  EXPECT_EQ(fw.variable_text(u"StubPcrKernelParameters"), "12");
  EXPECT_EQ(fw.variable_text(u"StubPcrInitRDSysExts"), "13");
  EXPECT_EQ(fw.variable_text(u"StubPcrInitRDConfExts"), "12");
  EXPECT_EQ(fw.variable_text(u"LoaderPcrSMBIOS"), "1");
  size_t pcr_writes = 0;
  for (const auto &[name, before] : fw.writes) {
    if (!name.starts_with(u"StubPcr")) continue;
    pcr_writes++;
    EXPECT_EQ(before, want.size()) << std::string(name.begin(), name.end()) << " written before a measurement";
  }
  EXPECT_EQ(pcr_writes, 4u);
}

// A report variable names its PCR only when every measurement of its kind reached the TPM;
// SMBIOS is marked measured only when it was.
TEST_F(RunMeasurements, ReportVariablesFollowTheRecords) {
  prepare();
  const Bytes uname_name = {'.', 'u', 'n', 'a', 'm', 'e', 0};
  struct Row {
    const char *what;
    bool tpm_present;
    std::u16string hidden;  // a directory that is not found
    bool refuse_uname;      // the TPM refuses the contents of .uname
    const char *image, *parameters, *sysexts, *confexts, *smbios;
  } rows[] = {
      {"everything measured", true, u"", false, "11", "12", "13", "12", "1"},
      {"no TPM", false, u"", false, "<absent>", "<absent>", "<absent>", "<absent>", "<absent>"},
      {"no global credentials", true, u"\\loader\\credentials", false, "11", "<absent>", "13", "12", "1"},
      {"no drop-in directory", true, std::u16string(kDropin), false, "11", "<absent>", "<absent>", "<absent>", "1"},
      {"one section refused", true, u"", true, "<absent>", "12", "13", "12", "1"},
  };
  for (const Row &r : rows) {
    tpm.tpm_present = r.tpm_present;
    fake::FakeNode *hidden = r.hidden.empty() ? nullptr : files.find(r.hidden);
    if (!r.hidden.empty()) ASSERT_NE(hidden, nullptr) << r.what;
    if (hidden) hidden->open_status = EFI_NOT_FOUND;
    tpm.verdict = [&](const fake::MeasuredEvent &e) {
      return r.refuse_uname && e.description() == u".uname" && e.data != uname_name ? EFI_DEVICE_ERROR : EFI_SUCCESS;
    };
    boot();
    if (hidden) hidden->open_status = EFI_SUCCESS;

    EXPECT_EQ(fw.variable_text(u"StubPcrKernelImage"), r.image) << r.what;
    EXPECT_EQ(fw.variable_text(u"StubPcrKernelParameters"), r.parameters) << r.what;
    EXPECT_EQ(fw.variable_text(u"StubPcrInitRDSysExts"), r.sysexts) << r.what;
    EXPECT_EQ(fw.variable_text(u"StubPcrInitRDConfExts"), r.confexts) << r.what;
    EXPECT_EQ(fw.variable_text(u"LoaderPcrSMBIOS"), r.smbios) << r.what;
    if (r.refuse_uname) {
      // The refusal stops nothing: the later sections are still measured.
      EXPECT_EQ(tpm.rejected.size(), 1u) << r.what;
      bool sbat = false;
      for (const fake::MeasuredEvent &e : tpm.events) sbat = sbat || e.description() == u".sbat";
      EXPECT_TRUE(sbat) << r.what;
    }
  }
  tpm.verdict = nullptr;
}

}  // namespace
