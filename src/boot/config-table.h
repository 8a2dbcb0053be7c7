// Configuration tables the firmware installed, by GUID.
#pragma once

#include "efi/efi.h"

namespace corvane {

// The VendorTable of the first configuration table with this GUID; null when there is none
// (or no system table yet).
void *find_configuration_table(const EFI_GUID &guid);

}  // namespace corvane
