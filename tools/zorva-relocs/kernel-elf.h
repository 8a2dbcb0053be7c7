// The kernel proper as the relocation extractor reads it: an ELF64 little-endian x86-64
// executable with program and section headers, read through the tools' shared reader,
// with every loaded segment's and every section's file bytes inside the file.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "byte-io.h"
#include "elf-reader.h"

namespace zorva::relocs {

using corvane::tools::ElfFile;
using corvane::tools::range_inside;
using corvane::tools::read_le32;
using ProgramHeader = corvane::tools::ElfSegment;
using SectionHeader = corvane::tools::ElfSection;

inline constexpr size_t kEhdrSize = sizeof(Elf64_Ehdr);
inline constexpr size_t kPhdrSize = sizeof(Elf64_Phdr);
inline constexpr size_t kShdrSize = sizeof(Elf64_Shdr);
inline constexpr size_t kSymSize = sizeof(Elf64_Sym);
inline constexpr size_t kRelaSize = sizeof(Elf64_Rela);

struct Symbol {
  uint16_t shndx = 0;
  uint64_t value = 0;
};

struct Rela {
  uint64_t offset = 0;
  uint32_t type = 0;
  uint32_t sym = 0;
  int64_t addend = 0;
};

// Parses the file header, program headers and section headers (section 0 reads as all
// zero). On failure `error` says what is wrong and false is returned.
[[nodiscard]] bool parse_elf(std::span<const uint8_t> bytes, ElfFile& out, std::string& error);

// Entry `index` of a symbol table or relocation section, which parse_elf checked to lie in
// the file (the caller checks index against symbol_count or the section's size).
uint64_t symbol_count(const SectionHeader& symtab);
Symbol read_symbol(const ElfFile& elf, const SectionHeader& symtab, uint64_t index);
Rela read_rela(const ElfFile& elf, const SectionHeader& rela, uint64_t index);

}  // namespace zorva::relocs
