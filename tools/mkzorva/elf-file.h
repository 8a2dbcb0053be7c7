// Just enough of an ELF reader for the image assembler: the loadable segments, section
// headers and symbol table of a little-endian ELF32 (i386) or ELF64 (x86-64) file, every
// read checked against the file's bounds. Records and constants (PT_LOAD, SHT_*, ...)
// come from kernel/include/elf.h.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/include/elf.h"

namespace zorva::mkzorva {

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
  std::string name;
  uint32_t type = 0;
  uint64_t flags = 0;
  uint64_t addr = 0;
  uint64_t offset = 0;
  uint64_t size = 0;
};

struct ElfSymbol {
  std::string name;
  uint64_t value = 0;
  uint16_t shndx = 0;
};

struct ElfFile {
  bool is64 = false;
  uint16_t machine = 0;
  uint64_t entry = 0;
  std::vector<ElfSegment> segments;
  std::vector<ElfSection> sections;
  std::vector<ElfSymbol> symbols;

  // The value of a defined symbol, or nothing.
  std::optional<uint64_t> symbol(std::string_view name) const;
  const ElfSection* section(std::string_view name) const;
};

// Parses `bytes`; on failure returns false with a reason in `error`. Section names and
// symbols are read when the file has them (a stripped file simply has none).
[[nodiscard]] bool parse_elf(std::span<const uint8_t> bytes, ElfFile& out, std::string& error);

}  // namespace zorva::mkzorva
