#include "elf-input.h"

namespace zorva::mkzorva {

bool parse_elf(std::span<const uint8_t> bytes, ElfFile& out, std::string& error) {
  ElfFile elf;
  if (!corvane::tools::read_elf(bytes, elf, error)) return false;
  if (elf.header.machine != (elf.header.is64 ? EM_X86_64 : EM_386)) {
    error = "unexpected machine type for the ELF class";
    return false;
  }
  out = std::move(elf);
  return true;
}

}  // namespace zorva::mkzorva
