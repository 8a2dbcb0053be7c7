// The image's drop-in directory from its file path.
#include "boot/extra-dir.h"

#include <gtest/gtest.h>

#include "boot/util.h"
#include "tests/unit/boot/device-path-builder.h"
#include "tests/unit/boot/measure-fixture.h"

namespace measure_test {
namespace {

class ExtraDir : public MeasureTest<> {
 protected:
  // Turns a null result into the text <null>, so that paths without a drop-in directory can be
  // compared like the others, and frees the returned string.
  std::u16string derive(const std::vector<uint8_t> &dp) {
    corvane::PoolPtr<char16_t> s(corvane::extra_dir_path_from_image_path(as_path(dp)));
    return s ? std::u16string(s.get()) : u"<null>";
  }
};

// A counter is "+" and a number, optionally "-" and a second number, ending at a dot or at the end
// of the path. Anything else stays part of the name. The number must fit 64 bits:
// 18446744073709551615 is cut as a counter, but one more overflows and is kept.
TEST_F(ExtraDir, BootCounterIsCutAndTheExtensionKept) {
  const struct {
    std::u16string_view path, expected;
  } cases[] = {
      {u"\\EFI\\images\\uki+3-1.efi", u"\\EFI\\images\\uki.efi.extra.d"},
      {u"\\EFI\\images\\uki+0.efi", u"\\EFI\\images\\uki.efi.extra.d"},
      {u"\\EFI\\images\\uki+3", u"\\EFI\\images\\uki.extra.d"},
      {u"\\EFI\\images\\uki+x.efi", u"\\EFI\\images\\uki+x.efi.extra.d"},
      {u"\\EFI\\images\\uki+3-.efi", u"\\EFI\\images\\uki+3-.efi.extra.d"},
      {u"\\EFI\\images\\uki+3-1-2.efi", u"\\EFI\\images\\uki+3-1-2.efi.extra.d"},
      {u"\\EFI\\images\\uki+18446744073709551616.efi", u"\\EFI\\images\\uki+18446744073709551616.efi.extra.d"},
      {u"\\EFI\\images\\uki+18446744073709551615.efi", u"\\EFI\\images\\uki.efi.extra.d"},
      // Only the first "+" counts, even when a later one would qualify.
      {u"\\EFI\\a+b\\uki+3.efi", u"\\EFI\\a+b\\uki+3.efi.extra.d"},
      {u"\\EFI\\a+1.d\\uki.efi", u"\\EFI\\a.d\\uki.efi.extra.d"},
      {u"EFI/images//uki.efi", u"EFI\\images\\uki.efi.extra.d"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
    EXPECT_EQ(derive(file_path({c.path})), c.expected);
  }
}

TEST_F(ExtraDir, SeveralFileNodesAreJoined) {
  // Neither piece has a backslash at the seam, so the join must add one.
  EXPECT_EQ(derive(file_path({u"\\EFI\\images", u"uki.efi"})), u"\\EFI\\images\\uki.efi.extra.d");
}

TEST_F(ExtraDir, PathsWithOtherNodesHaveNoDropInDirectory) {
  EXPECT_EQ(corvane::extra_dir_path_from_image_path(nullptr), nullptr);

  std::vector<uint8_t> hw;
  add_node(hw, HARDWARE_DEVICE_PATH, 1, {0, 0});
  add_file_node(hw, u"\\uki.efi");
  add_end_node(hw);
  EXPECT_EQ(derive(hw), u"<null>");

  std::vector<uint8_t> instances;
  add_file_node(instances, u"\\uki.efi");
  // An end-of-instance node starts a second path. Although the remaining nodes are file nodes, the
  // whole path is refused instead of using the first instance.
  add_node(instances, END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE, {});
  add_file_node(instances, u"\\other.efi");
  add_end_node(instances);
  EXPECT_EQ(derive(instances), u"<null>");
}

}  // namespace
}  // namespace measure_test
