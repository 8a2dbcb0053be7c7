// The PE image add-ons are built on: an x86-64 EFI application whose only code returns
// EFI_UNSUPPORTED, so an add-on started by mistake does nothing.
#pragma once

#include <cstdint>
#include <vector>

namespace corvane::ukify {

inline constexpr uint64_t ADDON_BASE_EXIT_STATUS = 0x8000000000000003;  // EFI_UNSUPPORTED

// The file: headers and one .text section at 0x1000; no relocations are needed.
std::vector<uint8_t> addon_base();

}  // namespace corvane::ukify
