// The splash: the image's .splash bitmap drawn centred on the screen.
#pragma once

#include <cstddef>
#include <cstdint>

#include "efi/efi.h"

namespace corvane {

// Clears the screen (black; light grey on Apple firmware), draws the BMP picture at
// content centred over it and switches the console to graphics. EFI_INVALID_PARAMETER for
// a picture this stub does not draw (checked before the screen is touched, except for one
// larger than the screen, which is refused once the screen is cleared); otherwise the
// status of the failed firmware call, or EFI_SUCCESS. content must not be null.
EFI_STATUS graphics_splash(const uint8_t *content, size_t len);

}  // namespace corvane
