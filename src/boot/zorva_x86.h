// Starting a kernel image through the EFI hand-over protocol of the x86 boot protocol, for
// images whose PE header declares no usable entry: a boot_params page prepared from the
// image's own boot-protocol header, the command line and the initrd placed where the image
// can reach them, and a direct call of the 64-bit hand-over entry.
#pragma once

#include <cstdint>

#include "boot/util.h"
#include "efi/efi.h"

namespace corvane {

// Highest address the command line may end at for an image that cannot take data above
// 4 GiB.
inline constexpr EFI_PHYSICAL_ADDRESS CMDLINE_PTR_MAX = 0xa0000;

// Returns only when the image is refused (EFI_UNSUPPORTED with a message, EFI_LOAD_ERROR
// for an image shorter than 4 KiB or one whose hand-over entry lies outside it) or when the
// hand-over entry comes back (EFI_LOAD_ERROR, everything freed).
[[nodiscard]] EFI_STATUS zorva_exec_efi_handover(EFI_HANDLE parent_image, const char16_t *cmdline,
                                                 const iovec &kernel, const iovec &initrd);

}  // namespace corvane
