// The variables in which the stub tells the operating system who it is, what it can do,
// which profile it booted and where it was loaded from.
//
// API summary
//   LOADER_VENDOR_GUID                    vendor of every loader and stub variable.
//   STUB_FEATURES                         the capability bits in StubFeatures.
//   export_stub_variables(loaded_image, profile)   StubInfo, StubFeatures, StubProfile,
//                                         StubDevicePartUUID, StubDeviceURL, StubImageIdentifier.
// All are volatile with boot-service and runtime access; refused writes are not reported.
#pragma once

#include <cstdint>

#include "efi/efi.h"

namespace corvane {

inline constexpr EFI_GUID LOADER_VENDOR_GUID = {0x4a67b082, 0x0a4c, 0x41cf, {0xb6, 0xc7, 0x44, 0x0b, 0x29, 0xbb, 0x8c, 0x4f}};

inline constexpr uint64_t STUB_FEATURES = 0x7fff;

void export_stub_variables(const EFI_LOADED_IMAGE_PROTOCOL *loaded_image, uint32_t profile);

}  // namespace corvane
