// The kernel proper's build constants as the relocation extractor writes them: one
// "name=0xHEX" line each. Missing names are derived from the kernel proper's ELF.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "elf-input.h"
#include "kernel/include/payload-constants.h"

namespace zorva::mkzorva {

struct ConstantsText {
  std::optional<uint64_t> output_len, kernel_total_size, reloc_bound, kernel_text_size,
      init_text_offset, init_text_size, link_address_phys, link_address_virt;
};

// Parses the lines; blank lines are skipped and unknown names ignored. A line that is not
// "name=0xHEX" is an error.
[[nodiscard]] bool parse_constants(std::string_view text, ConstantsText& out, std::string& error);

// Fills every constant: from the text when it has it, else from the kernel proper's
// loadable segments (input_len and output_len are left for the caller).
[[nodiscard]] bool resolve_constants(const ConstantsText& text, const ElfFile& kernel, payload_constants& out,
                                     std::string& error);

}  // namespace zorva::mkzorva
