// Writing the stub's PE32+ EFI application from its static PIE: one section per loadable
// segment (.text, .rodata, .data with its zero-initialised tail written out), then .sbat,
// .cvmagic and .reloc. RVAs equal the ELF addresses; the image base is 0.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "elf-image.h"

namespace corvane::elf2pe {

inline constexpr uint32_t STUB_SECTION_ALIGNMENT = 0x1000;
inline constexpr uint32_t STUB_FILE_ALIGNMENT = 0x200;

struct StubPeInputs {
  std::span<const uint8_t> sbat;  // SBAT CSV lines, stored as they are
  std::string_view version;       // the build's version text
  uint16_t image_version = 0;     // MajorImageVersion
  bool base_relocations = true;   // false: no .reloc, and an image with relocations fails
  // Every VirtualSize (but .reloc's) rounded up to the file alignment, for loaders that
  // refuse raw data larger than VirtualSize.
  bool virtual_covers_raw = false;
};

// The .cvmagic contents: the identification line with its NUL.
std::string cvmagic_contents(std::string_view version);

// Builds the image into `out`. On failure returns false and sets `error` to a one-line reason.
[[nodiscard]] bool build_stub_pe(const StaticPie &pie, const StubPeInputs &inputs, std::vector<uint8_t> &out,
                                 std::string &error);

}  // namespace corvane::elf2pe
