#include "kernel-elf.h"

#include "hex-text.h"

namespace zorva::relocs {

bool parse_elf(std::span<const uint8_t> b, ElfFile& out, std::string& error) {
  ElfFile elf;
  elf.bytes = b;
  corvane::tools::ElfHeader& h = elf.header;
  if (!corvane::tools::read_elf_header(b, h, error)) return false;
  if (!h.is64) {
    error = "not a little-endian ELF64 file";
    return false;
  }
  if (h.type != ET_EXEC || h.machine != EM_X86_64) {
    error = "not an x86-64 executable (ELF type " + dec(h.type) + ", machine " + dec(h.machine) + ")";
    return false;
  }
  if (h.phnum == 0 || h.phentsize != kPhdrSize) {
    error = "no usable program header table";
    return false;
  }
  if (h.shoff == 0 || h.shentsize != kShdrSize) {
    error = "no usable section header table (the relocation sections are needed)";
    return false;
  }
  if (!corvane::tools::read_elf_segments(b, h, elf.segments, error)) return false;
  for (size_t i = 0; i < elf.segments.size(); i++) {
    if (elf.segments[i].type == PT_LOAD && !corvane::tools::segment_in_file(elf.segments[i], b.size())) {
      error = "PT_LOAD segment " + dec(i) + " lies outside the file";
      return false;
    }
  }
  if (!corvane::tools::read_elf_sections(b, h, /*names=*/false, elf.sections, error)) return false;
  for (size_t i = 0; i < elf.sections.size(); i++) {
    SectionHeader& s = elf.sections[i];
    if (i == 0) {
      s = SectionHeader{};  // holds extended-numbering fields, not a section
    } else if (s.type != SHT_NOBITS && !range_inside(s.offset, s.size, b.size())) {
      error = "section " + dec(i) + " lies outside the file";
      return false;
    }
  }
  out = std::move(elf);
  return true;
}

uint64_t symbol_count(const SectionHeader& symtab) {
  return symtab.size / kSymSize;
}

Symbol read_symbol(const ElfFile& elf, const SectionHeader& symtab, uint64_t index) {
  Elf64_Sym sym{};
  (void)corvane::tools::read_at(elf.bytes, symtab.offset + index * kSymSize, sym);
  return {sym.st_shndx, sym.st_value};
}

Rela read_rela(const ElfFile& elf, const SectionHeader& rela, uint64_t index) {
  Elf64_Rela r{};
  (void)corvane::tools::read_at(elf.bytes, rela.offset + index * kRelaSize, r);
  return {r.r_offset, static_cast<uint32_t>(ELF64_R_TYPE(r.r_info)), static_cast<uint32_t>(ELF64_R_SYM(r.r_info)),
          r.r_addend};
}

}  // namespace zorva::relocs
