// ELF64 little-endian x86-64 executables: the few header fields the relocation
// extractor needs, read field by field with bounds checks.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "kernel/include/elf.h"

namespace zorva::relocs {

// Record layouts and constants (ET_EXEC, PT_LOAD, SHT_*, SHN_*, ...) come from the shared
// kernel/include/elf.h, which the decompressor reads the payload with.
inline constexpr size_t kEhdrSize = sizeof(Elf64_Ehdr);
inline constexpr size_t kPhdrSize = sizeof(Elf64_Phdr);
inline constexpr size_t kShdrSize = sizeof(Elf64_Shdr);
inline constexpr size_t kSymSize = sizeof(Elf64_Sym);
inline constexpr size_t kRelaSize = sizeof(Elf64_Rela);

struct ElfHeader {
  uint16_t type = 0;
  uint16_t machine = 0;
  uint64_t entry = 0;
  uint64_t phoff = 0;
  uint64_t shoff = 0;
  uint16_t phnum = 0;
  uint32_t shnum = 0;  // after extended numbering
};

struct ProgramHeader {
  uint32_t type = 0;
  uint32_t flags = 0;
  uint64_t offset = 0;
  uint64_t vaddr = 0;
  uint64_t paddr = 0;
  uint64_t filesz = 0;
  uint64_t memsz = 0;
  uint64_t align = 0;
};

struct SectionHeader {
  uint32_t type = 0;
  uint64_t flags = 0;
  uint64_t addr = 0;
  uint64_t offset = 0;
  uint64_t size = 0;
  uint32_t link = 0;
  uint32_t info = 0;
  uint64_t entsize = 0;
};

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

struct ElfFile {
  std::span<const uint8_t> bytes;
  ElfHeader header;
  std::vector<ProgramHeader> segments;
  std::vector<SectionHeader> sections;
};

// Little-endian reads; the caller has checked that [off, off + width) lies in `b`.
uint16_t read_le16(std::span<const uint8_t> b, size_t off);
uint32_t read_le32(std::span<const uint8_t> b, size_t off);
uint64_t read_le64(std::span<const uint8_t> b, size_t off);

// True when [offset, offset + size) lies inside a buffer of `total` bytes.
bool range_fits(uint64_t offset, uint64_t size, uint64_t total);

// Parses the file header, program headers and section headers of an ELF64 x86-64
// executable. Every table and every section's file extent is checked against the
// file; on failure `error` says what is wrong and false is returned.
[[nodiscard]] bool parse_elf(std::span<const uint8_t> bytes, ElfFile& out, std::string& error);

// Entry `index` of a symbol table section (checked by the caller with symbol_count).
uint64_t symbol_count(const SectionHeader& symtab);
Symbol read_symbol(const ElfFile& elf, const SectionHeader& symtab, uint64_t index);
Rela read_rela(const ElfFile& elf, const SectionHeader& rela, uint64_t index);

}  // namespace zorva::relocs
