// The image's drop-in directory: its own file path without a boot-counter suffix, with
// ".extra.d" appended (\EFI\images\uki+3-1.efi gives \EFI\images\uki.efi.extra.d).
#pragma once

#include "efi/efi.h"

namespace corvane {

// A new pool string, or null when file_path is null, holds anything but file-path nodes
// before its end (or a node whose Length is below 4), or cannot be rendered as text.
[[nodiscard]] char16_t *extra_dir_path_from_image_path(const EFI_DEVICE_PATH *file_path);

// Cuts the first "+" and what follows it up to the end or the next "." when that is
// "+N" or "+N-M" (decimal numbers that fit in 64 bits); otherwise leaves path alone.
void remove_boot_count(char16_t *path);

}  // namespace corvane
