// Settling the kernel command line: which text is used under Secure Boot and in confidential
// VMs, what is appended, and which texts are measured as kernel parameters.
//
// The measurement layer is not wired yet, so every measurement answers "not measured": a
// parameters_measured of 0 after a step means the step measured (and will extend PCR 12
// once measurements land), -1 that it measured nothing.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "boot/cmdline.h"
#include "tests/fakes/fake-display.h"
#include "tests/fakes/fake-pci-io.h"
#include "tests/fakes/fake-smbios.h"
#include "tests/unit/boot/payload-support.h"

namespace {

using namespace payload_test;

// Sanitising takes off the blanks in front and the blank and newline at the end.
constexpr const char *EMBEDDED = "  root=/dev/vda   console=ttyS0 \n";
constexpr const char *EMBEDDED_SANITISED = "root=/dev/vda   console=ttyS0";  // inner runs stay

// An image that holds a .cmdline at 0x100 (or not).
struct Image {
  // li.ImageBase points into bytes, so a copy of an Image would still refer to the buffer of the
  // original. Without a .cmdline the section entry stays all zero.
  explicit Image(bool with_cmdline) : bytes(4096, 0) {
    li.ImageBase = bytes.data();
    li.ImageSize = bytes.size();
    if (with_cmdline) {
      std::string text = EMBEDDED;
      std::copy(text.begin(), text.end(), bytes.begin() + 0x100);
      // The text lies at 0x100, the second value. The last value, 0x400, leads to zero bytes in
      // this buffer, so code that used it as the offset would not find the text.
      sections[corvane::UKI_SECTION_CMDLINE] = {text.size(), 0x100, text.size(), 0x400};
    }
  }
  std::vector<uint8_t> bytes;
  EFI_LOADED_IMAGE_PROTOCOL li{};
  corvane::SectionExtent sections[corvane::UKI_SECTION_TABLE_SIZE] = {};
};

// The passed text is used without Secure Boot, or with it when there is neither a .cmdline nor a
// confidential VM. Otherwise the embedded text is used, or no text at all. Only a passed text that
// is used gets measured here, hence 0 in those rows and -1 in the others.
TEST(SettleCommandLine, DecisionMatrix) {
  struct Row {
    bool secure_boot;
    bool has_cmdline;
    bool confidential;
    std::optional<std::u16string> passed;
    const char *expected;
    int measured;
  } rows[] = {
      {false, true, false, u"debug", "debug", 0},
      {false, false, true, u"debug", "debug", 0},
      {true, true, false, u"debug", EMBEDDED_SANITISED, -1},
      {true, true, true, u"debug", EMBEDDED_SANITISED, -1},
      {true, false, false, u"debug", "debug", 0},
      {true, false, true, u"debug", "<null>", -1},
      {false, true, false, std::nullopt, EMBEDDED_SANITISED, -1},
      {true, true, true, u"", EMBEDDED_SANITISED, -1},
      {false, false, false, std::nullopt, "<null>", -1},
      {true, false, false, u"", "<null>", -1},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(::testing::Message() << "secure boot " << r.secure_boot << ", .cmdline " << r.has_cmdline
                                      << ", confidential " << r.confidential << ", passed "
                                      << (r.passed ? narrow(r.passed->c_str()) : "<null>"));
    RowFirmware<> f;
    std::optional<fake::FakeCpu> cpu;
    if (r.confidential) script_tdx_guest(cpu.emplace());
    set_secure_boot(f.fw, r.secure_boot);
    Image image(r.has_cmdline);

    // The pointer goes in and out: the passed text or null goes in, and the settled line comes
    // out.
    char16_t *cmdline = r.passed ? pool16(*r.passed) : nullptr;
    corvane::Measured measured = corvane::MEASURED_NOTHING_YET;
    corvane::pick_command_line(&image.li, image.sections, &cmdline, &measured);
    // A missing line reads as "<null>", which keeps it apart from an empty one. Under Secure Boot
    // an empty passed text with no .cmdline ends as null, not as "".
    EXPECT_EQ(take(cmdline), r.expected);
    EXPECT_EQ(measured, r.measured);
  }
}

// Add-on text comes first, then the SMBIOS extra, each joined by one blank and only if there is
// something before it: nothing plus "x" gives "x", and "y" then makes "x y". A text that is blank
// after sanitising is neither appended nor measured.
TEST(SettleCommandLine, Extras) {
  struct Row {
    const char *name;
    std::optional<std::u16string> cmdline;
    std::optional<std::u16string> addons;
    std::optional<std::string> smbios_extra;
    bool confidential;
    const char *expected;
    int measured;
  } rows[] = {
      {"add-on text sanitised and appended", u"a", u"  x \t y ", {}, false, "a x   y", 0},
      {"blank add-on text: nothing, not measured", {}, u"  \t ", {}, false, "<null>", -1},
      {"add-on text replaces an empty line", u"", u"x", {}, false, "x", 0},
      {"SMBIOS extra appended", u"a", {}, "extra=1", false, "a extra=1", 0},
      {"blank SMBIOS extra dropped", u"a", {}, "   ", false, "a", -1},
      {"SMBIOS ignored in a confidential VM", u"a", {}, "extra=1", true, "a", -1},
      {"add-ons, then SMBIOS", {}, u"x", "y", false, "x y", 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    RowFirmware<> f;
    std::optional<fake::FakeCpu> cpu;
    if (r.confidential) script_tdx_guest(cpu.emplace());
    fake::FakeSmbios smbios;
    // This unrelated string is in every table and comes first, so the search has to pass over it
    // to reach the right key.
    std::vector<std::string> oem = {"io.corvane.boot.other=1"};
    // The value may hold an equals sign of its own, as "extra=1" does, so only the key's own sign
    // may end the key.
    if (r.smbios_extra) oem.push_back("io.corvane.stub.kernel-cmdline-extra=" + *r.smbios_extra);
    auto table = fake::concat({fake::smbios_oem_strings(oem), fake::smbios_end_of_table()});
    smbios.install_v3(f.fw, table);

    char16_t *cmdline = r.cmdline ? pool16(*r.cmdline) : nullptr;
    corvane::Measured measured = corvane::MEASURED_NOTHING_YET;
    corvane::append_command_line_extras(&cmdline, r.addons ? r.addons->c_str() : nullptr, &measured);
    EXPECT_EQ(take(cmdline), r.expected);
    EXPECT_EQ(measured, r.measured);
  }
}

// Measurement answers fold: one text measured after a successful record turns it to 0
// (nothing is extended yet), and a 0 stays 0.
TEST(SettleCommandLine, MeasurementFoldsIntoTheRecord) {
  RowFirmware<> f;
  char16_t *cmdline = pool16(u"a");
  corvane::Measured measured = corvane::MEASURED_ALL;
  corvane::append_command_line_extras(&cmdline, u"x", &measured);
  EXPECT_EQ(measured, 0);
  EXPECT_EQ(take(cmdline), "a x");
}

// The serial port's UID selects the I/O port: 0 is 0x3f8, 1 is 0x2f8, 2 is 0x3e8 and 3 is 0x2e8.
// UID 4 counts as no serial console. tty0 is added last, and only when a serial or VirtIO console
// was found, so graphics alone changes nothing. A console= at the start of the line or after a
// blank stops all additions.
TEST(CmdlineAppendConsole, Table) {
  struct Row {
    const char *name;
    std::optional<std::u16string> cmdline;
    std::optional<uint32_t> serial;  // UID of the serial port behind ConOut
    bool virtio;
    bool graphics;
    const char *expected;
  } rows[] = {
      {"serial 1, VirtIO and graphics", u"quiet", 1, true, true,
       "quiet console=uart,io,0x2f8 console=hvc0 console=tty0"},
      {"serial 0 on no command line", {}, 0, false, false, "console=uart,io,0x3f8"},
      {"serial 2 on an empty line", u"", 2, false, false, "console=uart,io,0x3e8"},
      {"serial 3", u"q", 3, false, true, "q console=uart,io,0x2e8 console=tty0"},
      {"port index 4 has no entry", u"quiet", 4, false, true, "quiet"},
      {"graphics alone adds nothing", u"quiet", {}, false, true, "quiet"},
      {"VirtIO and graphics", u"quiet", {}, true, true, "quiet console=hvc0 console=tty0"},
      {"line starts with console=", u"console=ttyS0", 0, true, true, "console=ttyS0"},
      {"console= after a blank", u"quiet console=ttyS0 x", 0, true, true, "quiet console=ttyS0 x"},
      {"xconsole= does not count", u"xconsole=1", 0, false, false, "xconsole=1 console=uart,io,0x3f8"},
      {"nothing found, no line", {}, {}, false, false, "<null>"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    RowFirmware<> f;
    ConsoleSetup setup;
    if (r.serial) setup.give_con_out_path(f.fw, serial_path(*r.serial));
    // Both devices are declared after f and so are destroyed before the firmware they are
    // installed in. They have to outlive the call below, which is why they are not local to the if
    // blocks.
    std::unique_ptr<fake::FakePciDevice> virtio;
    if (r.virtio) {
      virtio = std::make_unique<fake::FakePciDevice>(0x1af4, 0x1003);
      virtio->install(f.fw);
    }
    std::unique_ptr<fake::FakeGraphicsOutput> gop;
    if (r.graphics) {
      gop = std::make_unique<fake::FakeGraphicsOutput>();
      gop->install(f.fw);
    }

    // A row without a line passes null. The function then starts a new line, with no blank in
    // front, or leaves it null if there is nothing to add.
    char16_t *cmdline = r.cmdline ? pool16(*r.cmdline) : nullptr;
    corvane::cmdline_append_console(&cmdline);
    EXPECT_EQ(take(cmdline), r.expected);
  }
}

TEST(CmdlineAppendConsole, SaysWhatItAppends) {
  RowFirmware<> f;
  ConsoleSetup setup;
  setup.give_con_out_path(f.fw, serial_path(0));
  char16_t *cmdline = nullptr;
  corvane::cmdline_append_console(&cmdline);
  EXPECT_NE(f.console().find("Appending console=uart,io,0x3f8 to kernel command line."), std::string::npos)
      << f.console();
  // Missing graphics is only logged with its status; the serial console is appended all the same.
  EXPECT_NE(f.console().find("No EFI Graphics Output Protocol found: Not found"), std::string::npos) << f.console();
  // The line is not handed to take() here, so it has to be freed by hand.
  corvane::free(cmdline);
}

}  // namespace
