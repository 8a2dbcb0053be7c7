// The stub's own section table: base sections, with the chosen profile's layered over them.
#pragma once

#include <cstdint>

#include "efi/efi.h"
#include "fundamental/uki.h"

namespace corvane {

// Fills the caller's zeroed table of UKI_SECTION_TABLE_SIZE entries from the loaded image:
// the base group, then profile `profile` over it (UINT32_MAX: the base group alone).
// EFI_LOAD_ERROR for an unreadable section table; EFI_NOT_FOUND for missing base sections,
// a missing profile other than 0, or no .zorva. Each failure is logged here.
[[nodiscard]] EFI_STATUS find_sections(const EFI_LOADED_IMAGE_PROTOCOL *loaded_image, uint32_t profile,
                                       SectionExtent *sections);

}  // namespace corvane
