// Building the .reloc contents: PE base-relocation blocks from a list of 64-bit slots.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace corvane::elf2pe {

// One IMAGE_REL_BASED_DIR64 entry per RVA (ascending, distinct), grouped into one block
// per 4 KiB page and padded to a multiple of 4 bytes. With no RVA at all the result is a
// single block without entries, so the image still carries a (valid, empty) table.
std::vector<uint8_t> build_base_relocations(std::span<const uint32_t> rvas);

}  // namespace corvane::elf2pe
