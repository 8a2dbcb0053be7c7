// Locating the stub's payload sections in its own loaded image.
#include "boot/sections.h"

#include "boot/efi-log.h"
#include "boot/pe.h"
#include "boot/util.h"

namespace corvane {

EFI_STATUS find_sections(const EFI_LOADED_IMAGE_PROTOCOL *loaded_image, uint32_t profile, SectionExtent *sections) {
  assert_se(loaded_image);
  assert_se(sections);

  const PeSectionHeader *table = nullptr;
  size_t n = 0;
  uint32_t size_of_image = 0;
  EFI_STATUS err = pe_section_table_from_base(
      {static_cast<const uint8_t *>(loaded_image->ImageBase), loaded_image->ImageSize}, &table, &n, &size_of_image);
  if (EFI_ERROR(err)) return log_error(EFI_LOAD_ERROR, "Unable to locate PE section table: %m");

  // Sections are read in place, so none may reach past what the firmware loaded, whatever
  // the header claims.
  uint64_t size_limit = size_of_image < loaded_image->ImageSize ? size_of_image : loaded_image->ImageSize;
  uint64_t base = reinterpret_cast<uintptr_t>(loaded_image->ImageBase);

  err = pe_locate_profile_sections(table, n, UINT32_MAX, base, size_limit, sections);
  if (EFI_ERROR(err)) return log_error(EFI_NOT_FOUND, "Unable to locate embedded base PE sections: %m");

  if (profile != UINT32_MAX) {
    err = pe_locate_profile_sections(table, n, profile, base, size_limit, sections);
    // Profile 0 is forgiven: an image without profiles boots with its base sections.
    if (EFI_ERROR(err) && profile != 0)
      return log_error(EFI_NOT_FOUND, "Unable to locate embedded per-profile PE sections: %m");
  }

  if (!section_present(sections[UKI_SECTION_ZORVA]))
    return log_error(EFI_NOT_FOUND, "Image lacks .zorva section.");
  return EFI_SUCCESS;
}

}  // namespace corvane
