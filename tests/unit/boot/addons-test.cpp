// Add-on discovery and loading: names and order of the three sources, what an add-on
// contributes, which add-ons are refused, and the firmware's verdict under Secure Boot.
#include <gtest/gtest.h>

#include "boot/extra-dir.h"
#include "tests/unit/boot/addon-fixture.h"

namespace addon_test {
namespace {

using measure_test::add_end_node;
using measure_test::add_file_node;
using measure_test::add_node;

// A boot loader's add-on: LoadFile2 on a vendor media path that ends in a file path.
struct LoaderAddon {
  EFI_LOAD_FILE2_PROTOCOL proto{&load_file};
  Bytes file;
  Bytes device_path;

  LoaderAddon(fake::FakeFirmware &fw, std::u16string_view path, Bytes contents) : file(std::move(contents)) {
    device_path = media_path(path);
    fw.install(&proto, fw.install(EFI_DEVICE_PATH::guid, device_path.data()));
  }
  static Bytes media_path(std::u16string_view path) {
    Bytes dp;
    Bytes guid(16);
    std::memcpy(guid.data(), &corvane::ADDON_MEDIA_VENDOR_GUID, 16);
    add_node(dp, MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, guid);
    add_file_node(dp, path);
    add_end_node(dp);
    return dp;
  }
  static EFI_STATUS EFIAPI load_file(EFI_LOAD_FILE2_PROTOCOL *self, EFI_DEVICE_PATH *, BOOLEAN, UINTN *size,
                                     void *buffer) {
    auto *a = reinterpret_cast<LoaderAddon *>(self);
    if (!buffer || *size < a->file.size()) {
      *size = a->file.size();
      return EFI_BUFFER_TOO_SMALL;
    }
    std::memcpy(buffer, a->file.data(), a->file.size());
    *size = a->file.size();
    return EFI_SUCCESS;
  }
};

TEST_F(AddonTest, DirectoryNamesSortedAndFiltered) {
  fs.add_file(u"\\loader\\addons\\a.addon.efi", cmdline_addon("a"));
  fs.add_file(u"\\loader\\addons\\B.addon.efi", cmdline_addon("B"));
  fs.add_file(u"\\loader\\addons\\x.ADDON.EFI", cmdline_addon("X"));
  fs.add_file(u"\\loader\\addons\\x.addon.efi.bak", cmdline_addon("bak"));
  fs.add_file(u"\\loader\\addons\\.hidden.addon.efi", cmdline_addon("hidden"));
  fs.add_dir(u"\\loader\\addons\\y.addon.efi");
  fs.add_file(u"\\loader\\addons\\\u00e9.addon.efi", cmdline_addon("accent"));
  load_all();
  // Code-unit order: upper case first.
  EXPECT_EQ(cmdline(), "B a X");
  EXPECT_EQ(fs.open_handles(), 0u);
}

TEST_F(AddonTest, SourcesInOrderAndBootLoaderDuplicatesDropped) {
  fs.add_file(u"\\loader\\addons\\g.addon.efi", cmdline_addon("global"));
  // The image path's boot counter is not part of the drop-in directory.
  image_path = measure_test::file_path({u"\\EFI\\Linux\\uki+3-1.efi"});
  stub.FilePath = const_cast<EFI_DEVICE_PATH *>(measure_test::as_path(image_path));
  fs.add_file(u"\\EFI\\Linux\\uki.efi.extra.d\\d.addon.efi", cmdline_addon("dropin"));
  LoaderAddon first(fw, u"\\x\\foo.addon.efi", cmdline_addon("entry"));
  LoaderAddon same_name(fw, u"\\y\\foo.addon.efi", cmdline_addon("duplicate"));
  LoaderAddon other(fw, u"bar.addon.efi", cmdline_addon("entry2"));
  // Which of the two foo handles the firmware lists first.
  UINTN n = 0;
  EFI_HANDLE *handles = nullptr;
  ASSERT_EQ(fw.LocateHandleBuffer(ByProtocol, &EFI_LOAD_FILE2_PROTOCOL::guid, nullptr, &n, &handles), EFI_SUCCESS);
  std::string listed_first;
  for (UINTN i = 0; i < n && listed_first.empty(); i++) {
    void *lf = nullptr;
    ASSERT_EQ(fw.HandleProtocol(handles[i], &EFI_LOAD_FILE2_PROTOCOL::guid, &lf), EFI_SUCCESS);
    if (lf == &first.proto) listed_first = "entry";
    if (lf == &same_name.proto) listed_first = "duplicate";
  }
  fw.FreePool(handles);
  load_all();
  // Boot-loader add-ons sort by file name: bar before foo; of the two foo only the one the
  // firmware listed first is used.
  EXPECT_EQ(cmdline(), "global dropin entry2 " + listed_first);
  EXPECT_TRUE(console_has("Ignoring duplicate addon foo.addon.efi."));
}

TEST_F(AddonTest, MediaFilename) {
  const struct {
    const char *what;
    Bytes dp;
    const char *name;
  } cases[] = {
      {"plain", LoaderAddon::media_path(u"\\a\\b.addon.efi"), "b.addon.efi"},
      {"no backslash", LoaderAddon::media_path(u"b.addon.efi"), "b.addon.efi"},
      {"ends in backslash", LoaderAddon::media_path(u"\\a\\"), "<null>"},
      {"empty", LoaderAddon::media_path(u""), "<null>"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(narrow(corvane::addon_media_filename(measure_test::as_path(c.dp))), c.name) << c.what;

  Bytes dp = LoaderAddon::media_path(u"x.efi");
  Bytes wrong_guid = dp;
  wrong_guid[4] ^= 1;
  Bytes long_vendor = dp;  // Length 21
  long_vendor[2] = 21;
  Bytes no_nul = dp;  // the path's NUL overwritten
  no_nul[20 + 4 + 10] = 'y';
  Bytes odd_length = dp;
  odd_length[20 + 2] = 13;
  Bytes not_file = dp;
  not_file[20 + 1] = MEDIA_HARDDRIVE_DP;
  for (const Bytes *bad : {&wrong_guid, &long_vendor, &no_nul, &odd_length, &not_file})
    EXPECT_EQ(corvane::addon_media_filename(measure_test::as_path(*bad)), nullptr);
}

// A firmware path with a node too short to step over has no drop-in directory.
TEST_F(AddonTest, ShortDevicePathNodeGivesNoDropInDirectory) {
  Bytes dp = measure_test::file_path({u"\\uki.efi"});
  dp[2] = 3;
  dp[3] = 0;
  EXPECT_EQ(corvane::extra_dir_path_from_image_path(measure_test::as_path(dp)), nullptr);
  EXPECT_FALSE(fw.halted);
}

TEST_F(AddonTest, WhatAnAddonContributes) {
  fs.add_file(u"\\loader\\addons\\1.addon.efi",
              addon_file({section(".cmdline", " one  "), section(".dtb", "dtb1"), section(".initrd", "rd1"),
                          section(".ucode", "uc1")}));
  fs.add_file(u"\\loader\\addons\\2.addon.efi", addon_file({section(".initrd", "rd2")}));
  fs.add_file(u"\\loader\\addons\\3.addon.efi", addon_file({section(".osrel", "ID=x")}));
  fs.add_file(u"\\loader\\addons\\4.addon.efi", addon_file({section(".zorva", "MZ"), section(".cmdline", "uki")}));
  load_all();
  EXPECT_EQ(cmdline(), "one");
  EXPECT_EQ(names(results.dt, results.n_dt), "1.addon.efi");
  EXPECT_EQ(names(results.initrd, results.n_initrd), "1.addon.efi 2.addon.efi");
  EXPECT_EQ(names(results.ucode, results.n_ucode), "1.addon.efi");
  ASSERT_EQ(results.n_initrd, 2u);
  EXPECT_EQ(std::string(static_cast<char *>(results.initrd[1].blob), results.initrd[1].blob_size), "rd2");
  EXPECT_TRUE(console_has("No applicable .cmdline/.dtb/.dtbauto/.initrd/.ucode sections found in 3.addon.efi, ignoring."));
  EXPECT_TRUE(console_has("4.addon.efi is a UKI, not an addon, ignoring."));
}

// A section that does not fit the buffer is passed over; the others are still taken. Of
// .dtbauto and .dtb only one is taken, .dtbauto when it fits.
TEST_F(AddonTest, SectionsOutsideTheBufferArePassedOver) {
  std::string buffer = "cmdlineDTBAUTOdtbRD";
  corvane::SectionExtent s[corvane::UKI_SECTION_TABLE_SIZE] = {};
  s[corvane::UKI_SECTION_CMDLINE] = {7, 0, 7, 0};
  s[corvane::UKI_SECTION_DTBAUTO] = {7, 7, 7, 7};
  s[corvane::UKI_SECTION_DTB] = {3, 14, 3, 14};
  s[corvane::UKI_SECTION_INITRD] = {2, 17, 2, 17};
  const struct {
    const char *what;
    size_t size;             // of the buffer
    bool in_file;
    uint64_t cmdline_offset;  // moved past the end for the first rows
    const char *cmdline, *dt, *initrd;
  } cases[] = {
      {"all fit", buffer.size(), false, 0, "cmdline", "DTBAUTO", "RD"},
      {"in the file", buffer.size(), true, 0, "cmdline", "DTBAUTO", "RD"},
      {".cmdline past the end", buffer.size(), false, 15, "<null>", "DTBAUTO", "RD"},
      {".cmdline offset past the end", buffer.size(), true, 100, "<null>", "DTBAUTO", "RD"},
  };
  for (const auto &c : cases) {
    corvane::addon_results_free(&results);
    s[corvane::UKI_SECTION_CMDLINE].memory_offset = s[corvane::UKI_SECTION_CMDLINE].file_offset = c.cmdline_offset;
    corvane::addon_section_data(s, {reinterpret_cast<const uint8_t *>(buffer.data()), c.size}, c.in_file, u"x.addon.efi", &results);
    EXPECT_EQ(cmdline(), c.cmdline) << c.what;
    ASSERT_EQ(results.n_dt, 1u) << c.what;
    EXPECT_EQ(std::string(static_cast<char *>(results.dt[0].blob), results.dt[0].blob_size), c.dt) << c.what;
    ASSERT_EQ(results.n_initrd, 1u) << c.what;
    EXPECT_EQ(std::string(static_cast<char *>(results.initrd[0].blob), results.initrd[0].blob_size), c.initrd);
  }
  // A .dtbauto that does not fit gives way to .dtb.
  corvane::addon_results_free(&results);
  s[corvane::UKI_SECTION_CMDLINE].memory_offset = 0;
  s[corvane::UKI_SECTION_DTBAUTO].memory_size = 100;
  corvane::addon_section_data(s, {reinterpret_cast<const uint8_t *>(buffer.data()), buffer.size()}, false, u"x.addon.efi", &results);
  ASSERT_EQ(results.n_dt, 1u);
  EXPECT_EQ(std::string(static_cast<char *>(results.dt[0].blob), results.dt[0].blob_size), "dtb");
}

TEST_F(AddonTest, CommandLinesJoin) {
  const struct {
    std::vector<std::string> pieces;
    std::string joined;
  } cases[] = {
      {{"a", "  b \t"}, "a b"},
      {{"   ", "b"}, "b"},
      {{"a", " "}, "a "},  // an empty later piece leaves the blank
      {{"x\ny", "z"}, "x y z"},
  };
  for (const auto &c : cases) {
    corvane::addon_results_free(&results);
    for (size_t i = 0; i < c.pieces.size(); i++)
      fs.add_file(u"\\loader\\addons\\" + std::u16string(1, u'a' + i) + u".addon.efi", cmdline_addon(c.pieces[i]));
    load_all();
    EXPECT_EQ(cmdline(), c.joined);
  }
}

TEST_F(AddonTest, UnameMustBeALeadingPartOfTheImages) {
  const struct {
    const char *image, *addon;
    bool used;
  } cases[] = {
      {"6.1.5", "6.1", true}, {"6.1.5", "6.1.5", true}, {"6.1.5", "6.1.5-x", false},
      {"6.1.5", "6.2", false}, {nullptr, "anything", true},
  };
  for (const auto &c : cases) {
    corvane::addon_results_free(&results);
    fs.add_file(u"\\loader\\addons\\u.addon.efi", addon_file({section(".cmdline", "u"), section(".uname", c.addon)}));
    load_all(c.image);
    EXPECT_EQ(results.cmdline != nullptr, c.used) << c.image << " / " << c.addon;
  }
  EXPECT_TRUE(console_has(".uname mismatch between u.addon.efi and UKI, ignoring"));
}

TEST_F(AddonTest, SecureBootUsesOnlySignedAddons) {
  secure_boot(true);
  fs.add_file(u"\\loader\\addons\\signed.addon.efi", signed_copy(cmdline_addon("signed")));
  fs.add_file(u"\\loader\\addons\\unsigned.addon.efi", cmdline_addon("unsigned"));
  LoaderAddon entry(fw, u"\\e.addon.efi", cmdline_addon("entry"));
  load_all();
  EXPECT_EQ(cmdline(), "signed");
  EXPECT_TRUE(console_has("Failed to read 'unsigned.addon.efi', ignoring: Security violation"));
  // Without trust on first use nothing unsigned is measured; a boot loader's add-on never gets it.
  EXPECT_TRUE(console_has("Failed to read 'e.addon.efi', ignoring: Security violation"));
  EXPECT_TRUE(unsigned_addon_events().empty());
  EXPECT_EQ(fw.unload_calls, 3u);
}

// Without Secure Boot the firmware loads everything: unsigned add-ons are used like signed
// ones and not measured here.
TEST_F(AddonTest, WithoutSecureBootUnsignedAddonsAreUsedUnmeasured) {
  secure_boot(false);
  fs.add_file(u"\\loader\\addons\\u.addon.efi", cmdline_addon("plain"));
  load_all();
  EXPECT_EQ(cmdline(), "plain");
  EXPECT_EQ(parameters_measured, corvane::MEASURED_NOTHING_YET);
  EXPECT_TRUE(tpm.events.empty());
}

TEST_F(AddonTest, UnreadableDirectoryEndsThatSourceOnly) {
  fs.add_file(u"\\loader\\addons\\g.addon.efi", cmdline_addon("global"));
  fs.find(u"\\loader\\addons")->read_status = EFI_DEVICE_ERROR;
  fs.add_file(u"\\EFI\\Linux\\uki.efi.extra.d\\d.addon.efi", cmdline_addon("dropin"));
  load_all();
  EXPECT_EQ(cmdline(), "dropin");
  EXPECT_TRUE(console_has("Failed to read addons directory of loaded image: Device error"));
  EXPECT_TRUE(console_has("Error loading global addons, ignoring: Device error"));
}

}  // namespace
}  // namespace addon_test
