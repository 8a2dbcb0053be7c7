// An add-on file as the stub reads it without the firmware: its Authenticode digest, its
// sections and what it would contribute; the same bytes as a dbx signature list, as a
// .profile text and as a boot loader's add-on device path. Nothing may read past the input.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "boot/addons.h"
#include "boot/authenticode.h"
#include "boot/pe.h"
#include "boot/tofu.h"
#include "tests/fuzz/common/fuzz-firmware.h"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static fuzz::MinimalFirmware firmware;
  firmware.install();
  std::vector<uint8_t> buf(data, data + size);  // exact size: overreads are caught
  const uint8_t *p = buf.data();

  uint8_t digest[SHA256_DIGEST_SIZE] = {};
  if (size) (void)pe_buffer_authenticode_sha256(buf, digest);  // files read are never null
  (void)signature_list_has_sha256(buf, digest);

  SectionExtent sections[UKI_SECTION_TABLE_SIZE] = {};
  if (size && pe_buffer_locate_sections(buf, sections) == EFI_SUCCESS &&
      addon_is_usable(sections, buf, /*in_file=*/true, "6.1", u"fuzz.addon.efi", LOG_DEBUG)) {
    AddonResults results{};
    addon_section_data(sections, buf, /*in_file=*/true, u"fuzz.addon.efi", &results);
    addon_results_free(&results);
  }

  corvane::free(profile_tofu_token(reinterpret_cast<const char *>(p), size));

  // Device paths come from the firmware whole: only offer ones whose two nodes fit.
  if (size >= ADDON_MEDIA_VENDOR_NODE_LENGTH + 4) {
    size_t file_node = ADDON_MEDIA_VENDOR_NODE_LENGTH;
    size_t length = p[file_node + 2] | p[file_node + 3] << 8;
    if (file_node + length <= size) (void)addon_media_filename(reinterpret_cast<const EFI_DEVICE_PATH *>(p));
  }
  return 0;
}
