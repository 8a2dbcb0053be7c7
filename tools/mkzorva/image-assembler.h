// Joins the two links of the kernel image into the file: the real-mode part (ELF32,
// linked at 0, up to 0x5000) and the protected-mode part (ELF64, linked at its file
// offsets from 0x5000, carrying the gzip payload). Fills the PE/COFF and boot-protocol
// fields that depend on what was linked and embedded, fills the payload-constants record,
// chooses init_size by proving in-place decompression safe, and checks the result.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/include/payload-constants.h"

namespace zorva::mkzorva {

struct AssembleInputs {
  std::span<const uint8_t> setup_elf;      // real-mode part
  std::span<const uint8_t> protected_elf;  // protected-mode part
  std::span<const uint8_t> kernel_elf;     // the kernel proper the payload must carry
  std::string_view constants_text;         // the extractor's constants; may be empty
  std::optional<uint32_t> init_size;       // a forced init_size, checked instead of chosen
};

struct AssembleReport {
  uint32_t init_size = 0;
  uint64_t min_shift = 0;   // least distance load address -> moved image that is safe
  uint64_t shift = 0;       // the distance init_size gives
  payload_constants constants{};
  uint64_t code_offset = 0;  // code of the moved image, from its 32-bit start
};

// Extra distance init_size keeps beyond what the proof needs.
inline constexpr uint64_t INPLACE_MARGIN = 0x10000;

[[nodiscard]] bool assemble_image(const AssembleInputs& in, std::vector<uint8_t>& image, AssembleReport& report,
                                  std::string& error);

// Checks every fixed offset, magic and stored value of an assembled image, and the
// relations between its computed fields. False with the first mismatch in `error`.
[[nodiscard]] bool check_image(std::span<const uint8_t> image, std::string& error);

}  // namespace zorva::mkzorva
