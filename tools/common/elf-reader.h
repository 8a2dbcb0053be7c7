// The ELF reader of the host tools: header, program headers, section headers (with names)
// and symbols of a little-endian ELF32 or ELF64 file, each record widened to 64 bits and
// every read checked against the file's bounds. Record layouts and constants come from
// kernel/include/elf.h. What a tool accepts beyond a readable file (class, machine, type,
// where segments lie) is the tool's own check.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/include/elf.h"

namespace corvane::tools {

struct ElfHeader {
  bool is64 = false;
  uint16_t type = 0;
  uint16_t machine = 0;
  uint32_t version = 0;  // e_version; e_ident[EI_VERSION] is in ident_version
  uint8_t ident_version = 0;
  uint64_t entry = 0;
  uint64_t phoff = 0;
  uint64_t shoff = 0;
  uint16_t phentsize = 0;
  uint16_t phnum = 0;
  uint16_t shentsize = 0;
  uint16_t shnum = 0;  // as in the header: 0 with a section table means extended numbering
  uint16_t shstrndx = 0;
};

struct ElfSegment {
  uint32_t type = 0;
  uint32_t flags = 0;
  uint64_t offset = 0;
  uint64_t vaddr = 0;
  uint64_t paddr = 0;
  uint64_t filesz = 0;
  uint64_t memsz = 0;
  uint64_t align = 0;
};

struct ElfSection {
  uint32_t type = 0;
  uint64_t flags = 0;
  uint64_t addr = 0;
  uint64_t offset = 0;
  uint64_t size = 0;
  uint32_t link = 0;
  uint32_t info = 0;
  uint64_t entsize = 0;
  uint32_t name_offset = 0;
  std::string name;  // empty unless names were read
};

struct ElfSymbol {
  std::string name;
  uint64_t value = 0;
  uint16_t shndx = 0;
};

struct ElfFile {
  std::span<const uint8_t> bytes;
  ElfHeader header;
  std::vector<ElfSegment> segments;
  std::vector<ElfSection> sections;
  std::vector<ElfSymbol> symbols;  // named symbols of every SHT_SYMTAB

  // The value of a defined symbol, or nothing.
  std::optional<uint64_t> symbol(std::string_view name) const;
  const ElfSection *section(std::string_view name) const;
};

// True when the segment's file bytes lie inside a file of `file_size` bytes.
bool segment_in_file(const ElfSegment &s, uint64_t file_size);

// The file header: ELF magic, class 32 or 64, little-endian data, a whole header.
[[nodiscard]] bool read_elf_header(std::span<const uint8_t> bytes, ElfHeader &out, std::string &error);

// Every program header; the table (phnum entries of phentsize, at least the record size)
// must lie inside the file.
[[nodiscard]] bool read_elf_segments(std::span<const uint8_t> bytes, const ElfHeader &h,
                                     std::vector<ElfSegment> &out, std::string &error);

// Every section header (none when the header has no table). The count is e_shnum, or with
// extended numbering section 0's sh_size. With `names`, each name is read from the
// e_shstrndx table when there is one.
[[nodiscard]] bool read_elf_sections(std::span<const uint8_t> bytes, const ElfHeader &h, bool names,
                                     std::vector<ElfSection> &out, std::string &error);

// The named symbols of every SHT_SYMTAB section, with names from its linked string table.
[[nodiscard]] bool read_elf_symbols(std::span<const uint8_t> bytes, const ElfHeader &h,
                                    const std::vector<ElfSection> &sections, std::vector<ElfSymbol> &out,
                                    std::string &error);

// All of the above, with every PT_LOAD segment's file bytes inside the file and no more
// file bytes than memory bytes. A stripped file simply has no sections or symbols.
[[nodiscard]] bool read_elf(std::span<const uint8_t> bytes, ElfFile &out, std::string &error);

}  // namespace corvane::tools
