#include "elf64.h"

#include "hex-text.h"

namespace zorva::relocs {

uint16_t read_le16(std::span<const uint8_t> b, size_t off) {
  return static_cast<uint16_t>(b[off] | (b[off + 1] << 8));
}

uint32_t read_le32(std::span<const uint8_t> b, size_t off) {
  return static_cast<uint32_t>(read_le16(b, off)) | (static_cast<uint32_t>(read_le16(b, off + 2)) << 16);
}

uint64_t read_le64(std::span<const uint8_t> b, size_t off) {
  return static_cast<uint64_t>(read_le32(b, off)) | (static_cast<uint64_t>(read_le32(b, off + 4)) << 32);
}

bool range_fits(uint64_t offset, uint64_t size, uint64_t total) {
  return offset <= total && size <= total - offset;
}

namespace {

ProgramHeader read_phdr(std::span<const uint8_t> b, size_t off) {
  ProgramHeader p;
  p.type = read_le32(b, off + offsetof(Elf64_Phdr, p_type));
  p.flags = read_le32(b, off + offsetof(Elf64_Phdr, p_flags));
  p.offset = read_le64(b, off + offsetof(Elf64_Phdr, p_offset));
  p.vaddr = read_le64(b, off + offsetof(Elf64_Phdr, p_vaddr));
  p.paddr = read_le64(b, off + offsetof(Elf64_Phdr, p_paddr));
  p.filesz = read_le64(b, off + offsetof(Elf64_Phdr, p_filesz));
  p.memsz = read_le64(b, off + offsetof(Elf64_Phdr, p_memsz));
  p.align = read_le64(b, off + offsetof(Elf64_Phdr, p_align));
  return p;
}

SectionHeader read_shdr(std::span<const uint8_t> b, size_t off) {
  SectionHeader s;
  s.type = read_le32(b, off + offsetof(Elf64_Shdr, sh_type));
  s.flags = read_le64(b, off + offsetof(Elf64_Shdr, sh_flags));
  s.addr = read_le64(b, off + offsetof(Elf64_Shdr, sh_addr));
  s.offset = read_le64(b, off + offsetof(Elf64_Shdr, sh_offset));
  s.size = read_le64(b, off + offsetof(Elf64_Shdr, sh_size));
  s.link = read_le32(b, off + offsetof(Elf64_Shdr, sh_link));
  s.info = read_le32(b, off + offsetof(Elf64_Shdr, sh_info));
  s.entsize = read_le64(b, off + offsetof(Elf64_Shdr, sh_entsize));
  return s;
}

}  // namespace

bool parse_elf(std::span<const uint8_t> b, ElfFile& out, std::string& error) {
  if (b.size() < kEhdrSize || b[0] != ELFMAG0 || b[1] != ELFMAG1 || b[2] != ELFMAG2 || b[3] != ELFMAG3) {
    error = "not an ELF file";
    return false;
  }
  if (b[EI_CLASS] != ELFCLASS64 || b[EI_DATA] != ELFDATA2LSB) {
    error = "not a little-endian ELF64 file";
    return false;
  }
  ElfFile elf;
  elf.bytes = b;
  ElfHeader& h = elf.header;
  h.type = read_le16(b, offsetof(Elf64_Ehdr, e_type));
  h.machine = read_le16(b, offsetof(Elf64_Ehdr, e_machine));
  h.entry = read_le64(b, offsetof(Elf64_Ehdr, e_entry));
  h.phoff = read_le64(b, offsetof(Elf64_Ehdr, e_phoff));
  h.shoff = read_le64(b, offsetof(Elf64_Ehdr, e_shoff));
  const uint16_t phentsize = read_le16(b, offsetof(Elf64_Ehdr, e_phentsize));
  h.phnum = read_le16(b, offsetof(Elf64_Ehdr, e_phnum));
  const uint16_t shentsize = read_le16(b, offsetof(Elf64_Ehdr, e_shentsize));
  h.shnum = read_le16(b, offsetof(Elf64_Ehdr, e_shnum));
  if (h.type != ET_EXEC || h.machine != EM_X86_64) {
    error = "not an x86-64 executable (ELF type " + dec(h.type) + ", machine " + dec(h.machine) + ")";
    return false;
  }
  if (h.phnum == 0 || phentsize != kPhdrSize) {
    error = "no usable program header table";
    return false;
  }
  if (!range_fits(h.phoff, uint64_t{h.phnum} * kPhdrSize, b.size())) {
    error = "program header table lies outside the file";
    return false;
  }
  if (h.shoff == 0 || shentsize != kShdrSize) {
    error = "no usable section header table (the relocation sections are needed)";
    return false;
  }
  if (!range_fits(h.shoff, kShdrSize, b.size())) {
    error = "section header table lies outside the file";
    return false;
  }
  // Extended numbering: with e_shnum 0 the count is section 0's sh_size.
  if (h.shnum == 0) {
    const uint64_t count = read_le64(b, h.shoff + offsetof(Elf64_Shdr, sh_size));
    if (count > b.size() / kShdrSize) {
      error = "section header table lies outside the file";
      return false;
    }
    h.shnum = static_cast<uint32_t>(count);
  }
  if (!range_fits(h.shoff, uint64_t{h.shnum} * kShdrSize, b.size())) {
    error = "section header table lies outside the file";
    return false;
  }
  for (uint16_t i = 0; i < h.phnum; i++) {
    ProgramHeader p = read_phdr(b, h.phoff + size_t{i} * kPhdrSize);
    if (p.type == PT_LOAD && !range_fits(p.offset, p.filesz, b.size())) {
      error = "PT_LOAD segment " + dec(i) + " lies outside the file";
      return false;
    }
    elf.segments.push_back(p);
  }
  for (uint32_t i = 0; i < h.shnum; i++) {
    SectionHeader s = read_shdr(b, h.shoff + size_t{i} * kShdrSize);
    if (i == 0) {
      s = SectionHeader{};  // holds extended-numbering fields, not a section
    } else if (s.type != SHT_NOBITS && !range_fits(s.offset, s.size, b.size())) {
      error = "section " + dec(i) + " lies outside the file";
      return false;
    }
    elf.sections.push_back(s);
  }
  out = std::move(elf);
  return true;
}

uint64_t symbol_count(const SectionHeader& symtab) {
  return symtab.size / kSymSize;
}

Symbol read_symbol(const ElfFile& elf, const SectionHeader& symtab, uint64_t index) {
  const size_t off = symtab.offset + index * kSymSize;
  Symbol s;
  s.shndx = read_le16(elf.bytes, off + offsetof(Elf64_Sym, st_shndx));
  s.value = read_le64(elf.bytes, off + offsetof(Elf64_Sym, st_value));
  return s;
}

Rela read_rela(const ElfFile& elf, const SectionHeader& rela, uint64_t index) {
  const size_t off = rela.offset + index * kRelaSize;
  Rela r;
  r.offset = read_le64(elf.bytes, off + offsetof(Elf64_Rela, r_offset));
  const uint64_t info = read_le64(elf.bytes, off + offsetof(Elf64_Rela, r_info));
  r.type = ELF64_R_TYPE(info);
  r.sym = ELF64_R_SYM(info);
  r.addend = static_cast<int64_t>(read_le64(elf.bytes, off + offsetof(Elf64_Rela, r_addend)));
  return r;
}

}  // namespace zorva::relocs
