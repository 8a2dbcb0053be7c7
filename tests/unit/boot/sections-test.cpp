// find_sections: the stub's own loaded image, base sections and the chosen profile.
#include "boot/sections.h"

#include <gtest/gtest.h>

#include "tests/fakes/stub/firmware-test.h"
#include "tests/pe-builder/loaded-image.h"

using namespace corvane;
using pe_builder::Image;

namespace {

class FindSectionsTest : public fake::FirmwareTest<> {
 protected:
  struct Result {
    EFI_STATUS status;
    SectionExtent s[UKI_SECTION_TABLE_SIZE] = {};
  };
  Result find(const LoadedImage &li, uint32_t profile) {
    Result r;
    fw.clear_console();
    r.status = find_sections(&li.protocol, profile, r.s);
    return r;
  }
  bool logged(std::string_view text) { return console_utf8().find(text) != std::string::npos; }
};

// Base group with .zorva, .osrel and .cmdline; profile 0 with its own .cmdline; profile 1
// with .cmdline only.
Image image_with_profiles() {
  Image img;
  img.sections.push_back(text_section(".text", "code"));
  img.sections.push_back(text_section(".zorva", "kernel"));
  img.sections.push_back(text_section(".osrel", "ID=base"));
  img.sections.push_back(text_section(".cmdline", "base"));
  img.sections.push_back(text_section(".profile", "ID=zero"));
  img.sections.push_back(text_section(".cmdline", "zero"));
  img.sections.push_back(text_section(".profile", "ID=one"));
  img.sections.push_back(text_section(".cmdline", "one"));
  return img;
}

}  // namespace

TEST_F(FindSectionsTest, ProfileLayersOverBase) {
  LoadedImage li(image_with_profiles());
  struct Case {
    uint32_t profile;
    const char *cmdline, *profile_text;
  };
  const Case cases[] = {
      {UINT32_MAX, "base", "<absent>"},  // the largest profile number: base sections alone
      {0, "zero", "ID=zero"},
      {1, "one", "ID=one"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.profile);
    Result r = find(li, c.profile);
    ASSERT_EQ(r.status, EFI_SUCCESS);
    EXPECT_EQ(li.text(r.s[UKI_SECTION_CMDLINE]), c.cmdline);
    EXPECT_EQ(li.text(r.s[UKI_SECTION_PROFILE]), c.profile_text);
    EXPECT_EQ(li.text(r.s[UKI_SECTION_ZORVA]), "kernel");
    EXPECT_EQ(li.text(r.s[UKI_SECTION_OSREL]), "ID=base");
  }

  Result r = find(li, 2);
  EXPECT_EQ(r.status, EFI_NOT_FOUND);
  EXPECT_TRUE(logged("Unable to locate embedded per-profile PE sections: Not found"));
}

TEST_F(FindSectionsTest, ImageWithoutProfiles) {
  Image img;
  img.sections.push_back(text_section(".zorva", "kernel"));
  img.sections.push_back(text_section(".cmdline", "quiet"));
  LoadedImage li(img);

  Result r = find(li, 0);  // no arguments: profile 0 fails silently
  EXPECT_EQ(r.status, EFI_SUCCESS);
  EXPECT_EQ(li.text(r.s[UKI_SECTION_CMDLINE]), "quiet");
  EXPECT_EQ(console_utf8(), "");

  r = find(li, 3);
  EXPECT_EQ(r.status, EFI_NOT_FOUND);
  EXPECT_TRUE(logged("Unable to locate embedded per-profile PE sections: Not found"));
}

TEST_F(FindSectionsTest, ZorvaOnlyInAProfile) {
  Image img;
  img.sections.push_back(text_section(".cmdline", "base"));
  img.sections.push_back(text_section(".profile", "ID=zero"));
  img.sections.push_back(text_section(".profile", "ID=one"));
  img.sections.push_back(text_section(".zorva", "kernel-one"));
  LoadedImage li(img);

  for (uint32_t profile : {UINT32_MAX, 0u}) {
    Result r = find(li, profile);
    EXPECT_EQ(r.status, EFI_NOT_FOUND);
    EXPECT_TRUE(logged("Image lacks .zorva section."));
  }
  Result r = find(li, 1);
  EXPECT_EQ(r.status, EFI_SUCCESS);
  EXPECT_EQ(li.text(r.s[UKI_SECTION_ZORVA]), "kernel-one");
  EXPECT_EQ(li.text(r.s[UKI_SECTION_CMDLINE]), "base");
}

TEST_F(FindSectionsTest, UnreadableSectionTable) {
  LoadedImage li(image_with_profiles());
  li.memory[0] = 'X';
  Result r = find(li, 0);
  EXPECT_EQ(r.status, EFI_LOAD_ERROR);
  EXPECT_TRUE(logged("Unable to locate PE section table: Load error"));

  // A loaded size too small for the headers.
  LoadedImage tiny(image_with_profiles());
  tiny.protocol.ImageSize = 0x100;
  EXPECT_EQ(find(tiny, 0).status, EFI_LOAD_ERROR);
}

TEST_F(FindSectionsTest, SectionsReachingPastTheLoadedImageAreSkipped) {
  // SizeOfImage claims more than the firmware loaded: the sections past the loaded size
  // are not read in place.
  Image img;
  img.sections.push_back(text_section(".zorva", "kernel"));
  img.sections.push_back(text_section(".initrd", "initrd"));
  LoadedImage li(img);
  li.protocol.ImageSize = 0x2000 + 6;  // .zorva at 0x1000, .initrd at 0x2000: cut inside .initrd
  Result r = find(li, 0);
  EXPECT_EQ(r.status, EFI_SUCCESS);
  EXPECT_EQ(li.text(r.s[UKI_SECTION_ZORVA]), "kernel");
  EXPECT_EQ(li.text(r.s[UKI_SECTION_INITRD]), "initrd");
  li.protocol.ImageSize = 0x2000 + 5;
  r = find(li, 0);
  EXPECT_FALSE(section_present(r.s[UKI_SECTION_INITRD]));
}

TEST_F(FindSectionsTest, NullLoadedImageHalts) {
  SectionExtent s[UKI_SECTION_TABLE_SIZE] = {};
  expect_halt([&] { (void)find_sections(nullptr, 0, s); });
}
