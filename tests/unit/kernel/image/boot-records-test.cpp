// The records that cross from loaders into the kernel image: properties beyond the
// static_asserts of their headers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "kernel/include/boot-params.h"
#include "kernel/include/image-layout.h"
#include "kernel/include/setup-data.h"

namespace zorva {
namespace {

// Marks each byte of the record that falls in a kept range, which shows up overlaps between ranges
// as well as fields that are wrongly kept or dropped.
TEST(BootParams, KeptRangesCoverExactlyWhatSanitisingKeeps) {
  std::vector<bool> kept(sizeof(boot_params), false);
  for (const boot_params_range& r : boot_params_kept_ranges) {
    // An ASSERT, because the loop below uses these offsets to index the vector.
    ASSERT_LE(r.offset + r.length, sizeof(boot_params));
    for (unsigned i = r.offset; i < r.offset + r.length; i++) {
      EXPECT_FALSE(kept[i]) << "byte " << i << " kept twice";
      kept[i] = true;
    }
  }
  struct Dropped {
    const char* name;
    size_t offset, length;
  };
  const Dropped dropped[] = {
      {"acpi_rsdp_addr", offsetof(boot_params, acpi_rsdp_addr), 8},
      {"ext_ramdisk_image", offsetof(boot_params, ext_ramdisk_image), 4},
      {"ext_ramdisk_size", offsetof(boot_params, ext_ramdisk_size), 4},
      {"ext_cmd_line_ptr", offsetof(boot_params, ext_cmd_line_ptr), 4},
      {"edid_info", offsetof(boot_params, edid_info), sizeof(edid_info)},
      {"kbd_status", offsetof(boot_params, kbd_status), 1},
      {"sentinel", offsetof(boot_params, sentinel), 1},
  };
  for (const Dropped& d : dropped)
    for (size_t i = d.offset; i < d.offset + d.length; i++) EXPECT_FALSE(kept[i]) << d.name;
  // The whole header copy survives.
  for (size_t i = 0x1f1; i < 0x26c; i++) EXPECT_TRUE(kept[i]) << i;
}

// The ext fields supply bits 32 to 63: 0x1 above 0x89abcdef gives 0x189abcdef. Low halves with the
// top bit set would expose a sign extension, and zero high halves must leave the low value as it
// is.
TEST(BootParams, SplitAddressesJoinHighAndLowHalves) {
  boot_params bp{};
  bp.hdr.cmd_line_ptr = 0x89abcdef;
  bp.ext_cmd_line_ptr = 0x1;
  bp.hdr.ramdisk_image = 0x10000000;
  bp.ext_ramdisk_image = 0x2;
  bp.hdr.ramdisk_size = 0xffffffff;
  bp.ext_ramdisk_size = 0;
  bp.efi_info.efi_systab = 0x7f000000;
  bp.efi_info.efi_systab_hi = 0x3;
  bp.efi_info.efi_memmap = 0x1000;
  bp.efi_info.efi_memmap_hi = 0;
  EXPECT_EQ(boot_params_cmd_line(bp), 0x189abcdefu);
  EXPECT_EQ(boot_params_ramdisk_image(bp), 0x210000000u);
  EXPECT_EQ(boot_params_ramdisk_size(bp), 0xffffffffu);
  EXPECT_EQ(efi_info_systab(bp.efi_info), 0x37f000000u);
  EXPECT_EQ(efi_info_memmap(bp.efi_info), 0x1000u);
}

// The start is (setup_sects + 1) * 512, and 0 is read as 4. So 39 gives 40 * 512 = 0x5000, 0 and 4
// both give 0xa00, and 255 gives 0x20000, which needs arithmetic wider than the 8-bit field.
TEST(ImageLayout, ProtectedStartFollowsSetupSects) {
  struct Case {
    uint8_t setup_sects;
    uint32_t start;
  };
  constexpr Case kCases[] = {{39, 0x5000}, {0, 0xa00}, {4, 0xa00}, {1, 0x400}, {255, 0x20000}};
  for (const Case& c : kCases) EXPECT_EQ(image_protected_start(c.setup_sects), c.start) << int{c.setup_sects};
}

// Compares bytes in memory, so the constants must hold 'E' in their lowest byte on this
// little-endian target.
TEST(EfiInfo, LoaderSignaturesAreTheTextsInMemoryOrder) {
  EXPECT_EQ(std::memcmp(&EFI64_LOADER_SIGNATURE, "EL64", 4), 0);
  EXPECT_EQ(std::memcmp(&EFI32_LOADER_SIGNATURE, "EL32", 4), 0);
}

}  // namespace
}  // namespace zorva
